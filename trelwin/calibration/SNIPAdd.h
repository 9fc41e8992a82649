#pragma once
// The factory identity window: a unit's module type, serial number, MAC
// address, IP address and subnet mask. The last two MAC bytes and the last
// two IP octets follow from the serial number; the first three MAC bytes and
// the first two IP octets are settings (Link.MacVendorPrefix,
// Link.NetworkPrefix). Store Settings as Shown and Factory Defaults write the
// values to the unit shown in the window (and to no other), each command
// repeated until accepted within a bound, and commit them; Reset Device
// resets that unit and ends the program. Everything is checked before the
// first command goes out.
#include <QWidget>

#include <array>
#include <cstdint>
#include <string>

class QLineEdit;
class QPushButton;

namespace trelwin {

struct IdentityTables {
    bool SNIPAddDone = false;

    void reset() { *this = IdentityTables(); }
};

extern IdentityTables Identity;

// The address base of the serial-number rule (factory: of Factory Defaults)
// for a family text of the discovery.
int IdentityAddressBase(const std::string& family, bool factory);

class SNIPAdd : public QWidget {
    Q_OBJECT
public:
    // The opening steps run here.
    explicit SNIPAdd(QWidget* parent = nullptr);

    void StoreSNMT_Click();
    void SetFactory_Click();
    void ExitSNIPAdd_Click();
    void Reset_Click();

    QLineEdit* ModType() const { return ModType_; }
    QLineEdit* SN() const { return SN_; }
    QLineEdit* MAC(int i) const { return MAC_[static_cast<std::size_t>(i)]; }
    QLineEdit* IPadd(int i) const { return IPadd_[static_cast<std::size_t>(i)]; }
    QLineEdit* SNM(int i) const { return SNM_[static_cast<std::size_t>(i)]; }
    QPushButton* StoreSNMT() const { return StoreSNMT_; }
    QPushButton* SetFactory() const { return SetFactory_; }
    QPushButton* ResetButton() const { return Reset_; }

    // The connection slot the commands go to (0: none found).
    int16_t TargetSlot() const { return slot_; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void Form_Load();
    void SN_Change();
    void EnableButtons(bool on);
    // Sends one command until "A"; false (after a message) when it is not accepted.
    bool Exchange(const std::string& command, const std::string& shown);
    // The refusal of a serial number whose fourth octet is 254 or 255: the
    // message, then the window is left as EXIT leaves it.
    void RefuseSerial();
    bool Prefixes(std::array<int, 3>& vendor, std::array<int, 2>& net);

    QLineEdit* ModType_;
    QLineEdit* SN_;
    std::array<QLineEdit*, 6> MAC_{};
    std::array<QLineEdit*, 4> IPadd_{};
    std::array<QLineEdit*, 4> SNM_{};
    QPushButton* StoreSNMT_;
    QPushButton* SetFactory_;
    QPushButton* ExitSNIPAdd_;
    QPushButton* Reset_;

    std::string family_;  // of the unit's discovery entry
    int16_t slot_ = 0;
    bool exchanging_ = false;  // a command to the unit waits for its reply
};

// The launcher of IP-ADDRESS-CHANGE: opens the window and waits until it is done.
void Start_SNIPAdd(std::string& line);

}  // namespace trelwin
