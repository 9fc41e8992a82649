// The creatable ConnectionDialog and the modal seam of the library's windows.
#include <QDialog>
#include <QWidget>

#include "common/boundary.h"
#include "communications/ConnectionDialog.h"
#include "communications/frmConnectionDialog.h"
#include "platform/automation/error.h"
#include "platform/automation/registry.h"

namespace communications {

namespace {

// A static inside a function is constructed on first use, so it is ready even for a caller that
// runs during static initialization. It starts out empty, which RunModal takes as "no runner".
ModalRunner& Runner() {
    static ModalRunner runner;
    return runner;
}

// Holds what outlasts a single showing of the window: the chosen connection, the flags and the two
// collections. ShowConnection lends flags and collections to a new window and takes the connection
// back from it.
class ConnectionDialogImpl : public ConnectionDialog {
public:
    // The collections probe the machine as soon as the dialog object exists.
    ConnectionDialogImpl() : boards_(NewGpibBoards()), ports_(NewSerialPorts()) {}

    std::string ClassName() const override { return CONNECTIONDIALOG_CLASS; }
    const automation::MemberTable* Members() const override;

    std::shared_ptr<communications::Connection> Connection() override { return connection_; }
    void SetConnection(std::shared_ptr<communications::Connection> value) override { connection_ = std::move(value); }
    int32_t Flags() override { return flags_; }
    void SetFlags(int32_t value) override { flags_ = value; }
    std::shared_ptr<communications::GpibBoards> GpibBoards() override { return boards_; }
    std::shared_ptr<communications::SerialPorts> SerialPorts() override { return ports_; }

    // Returns true when the user accepted. After a cancel the earlier connection stays as it was.
    bool ShowConnection(QWidget* OwnerWindow) override {
        // Only a top-level widget is taken as owner; for a child widget or null the window is
        // shown without one.
        QWidget* owner = OwnerWindow && OwnerWindow->isWindow() ? OwnerWindow : nullptr;
        // The window lives only for this call, so the result has to be fetched before returning.
        frmConnectionDialog window(owner);
        window.Flags = flags_;
        window.GpibBoards = boards_;
        window.OwnerForm = owner;
        window.SerialPorts = ports_;
        // Blocks until the window is closed; the fields above must be set before this and the
        // result read after it.
        RunModal(window);
        if (window.Cancel()) return false;
        connection_ = window.Connection();
        return true;
    }

private:
    std::shared_ptr<communications::Connection> connection_;
    int32_t flags_ = 0;
    std::shared_ptr<communications::GpibBoards> boards_;
    std::shared_ptr<communications::SerialPorts> ports_;
};

const automation::MemberTable* ConnectionDialogImpl::Members() const {
    using automation::Variant;
    using D = ConnectionDialogImpl;
    static const automation::MemberTable table = common::Guarded(
        automation::MemberTableOf<D>()
            .Get("Connection", [](D& d) { return Variant(d.Connection()); })
            .Let("Connection",
                 [](D& d, const Variant& v) {
                     // Nothing and an empty value both clear the connection; other values must
                     // convert to a Connection.
                     d.SetConnection(v.IsNothing() || v.IsEmpty() ? nullptr
                                                                   : v.ToObjectAs<communications::Connection>());
                 })
            .Get("Flags", [](D& d) { return Variant(d.Flags()); })
            .Let("Flags", [](D& d, const Variant& v) { d.SetFlags(v.ToLong()); })
            .Get("GpibBoards", [](D& d) { return Variant(d.GpibBoards()); })
            .Get("SerialPorts", [](D& d) { return Variant(d.SerialPorts()); })
            // A late-bound caller cannot hand over a Qt window: no owner.
            .Method("ShowConnection", [](D& d, std::vector<Variant>&) { return Variant(d.ShowConnection(nullptr)); })
            .Table());
    return &table;
}

}  // namespace

// Replaces the runner for every window shown through RunModal. Setting an empty one brings back
// the normal exec().
void SetModalRunner(ModalRunner runner) { Runner() = std::move(runner); }

// Shows a window until it is finished, either through the installed runner, which can drive the
// window without a user, or through Qt's own modal loop.
void RunModal(QDialog& window) {
    if (Runner()) {
        Runner()(window);
        // A runner that left the window open would leave it modal for ever.
        if (window.isVisible()) window.reject();
        return;
    }
    window.exec();
}

}  // namespace communications

// The class sits in an unnamed namespace, so it can only be registered from within this source
// file.
AUTOMATION_REGISTER_CLASS("Communications.ConnectionDialog", communications::ConnectionDialogImpl)
