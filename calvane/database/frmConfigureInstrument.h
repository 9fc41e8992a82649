#pragma once
// The modal window in which the user picks an instrument driver class from
// the catalog's [Instrument Tree] and types its configuration properties. The
// caller sets Instrument, Connection, EquipmentID and InstrumentCategory,
// shows it, then reads Cancel and, when it is false, Instrument and
// InstrumentCategory.
#include <QDialog>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "calvane/Calibrations.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace calvane {

class frmConfigureInstrument : public QDialog {
    Q_OBJECT
public:
    static constexpr int kRows = 8;

    explicit frmConfigureInstrument(QWidget* parent = nullptr);

    std::string InstrumentCategory;
    std::string EquipmentID;
    DataConnectionPtr Connection;
    InstrumentPtr Instrument;
    bool Cancel() const { return cancel_; }

    // Captions the window and fills the tree; once.
    void Load();
    void ShowModal();

    QTreeWidget* tree() const { return tvwInstrumentTree; }

protected:
    void reject() override;

private:
    QTreeWidgetItem* AddPath(const automation::Variant& path);
    QTreeWidgetItem* AddChildPath(QTreeWidgetItem* parent, const std::string& path);
    void SetImages(QTreeWidgetItem* node, bool category);
    void UpdateImages();
    void LoadInstrumentTree();
    void ShowParameters();
    bool CreateInstrument();

    QTreeWidget* tvwInstrumentTree;
    QLabel* lblInstrumentClass;
    QLabel* lblAdditionalProperties;
    QLabel* lblInstrumentClassInstructions;
    QLineEdit* txtPropertyName[kRows];
    QLineEdit* txtPropertyValue[kRows];
    QPushButton* cmdOK;
    QPushButton* cmdCancel;
    // Parameter names by ClassID; nullopt for an empty or Null cell.
    std::map<std::string, std::optional<std::vector<std::string>>> parameters_;
    bool cancel_ = false;
    bool loaded_ = false;
};

}  // namespace calvane
