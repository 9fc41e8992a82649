#pragma once
// The connection dialog of the Communications library: lets the operator choose how an
// instrument is reached (serial port, GPIB or TCP/IP) and hands back a ready
// Connection: the very SerialPort member of SerialPorts, or a new GpibDevice
// or TcpIp.
//
//   auto dlg = automation::CreateObjectAs<communications::ConnectionDialog>(
//       "Communications.ConnectionDialog");
//   dlg->SetFlags(communications::CONNDLG_HIDESERIAL);
//   if (dlg->ShowConnection(mainWindow)) use(dlg->Connection());
//
// The window is shown modally through RunModal (below), so tests can script
// the operator instead of blocking on a real modal loop.
#include <cstdint>
#include <functional>
#include <memory>

#include "communications/Collections.h"
#include "communications/Connection.h"
#include "communications/constants.h"
#include "platform/automation/object.h"

class QDialog;
class QWidget;

namespace communications {

class ConnectionDialog : public virtual automation::Object {
public:
    // The connection the last confirmed dialog built. The set
    // accessor stores what it is given unchanged; the window never sees it.
    virtual std::shared_ptr<communications::Connection> Connection() = 0;
    virtual void SetConnection(std::shared_ptr<communications::Connection> value) = 0;
    // CONST_ConnectionDialogFlags (combinable): the kinds of connection hidden.
    virtual int32_t Flags() = 0;
    virtual void SetFlags(int32_t value) = 0;
    // The collections the window offers; shared with it, so ports and boards
    // it adds or removes show here.
    virtual std::shared_ptr<communications::GpibBoards> GpibBoards() = 0;
    virtual std::shared_ptr<communications::SerialPorts> SerialPorts() = 0;
    // Shows the window; false when the operator cancelled. A
    // top-level Qt window becomes the owner; anything else gives none.
    virtual bool ShowConnection(QWidget* OwnerWindow = nullptr) = 0;
};

inline constexpr const char* CONNECTIONDIALOG_CLASS = "Communications.ConnectionDialog";

// ---- the modal seam ----
// Every modal window of the library (the connection window, the listener list,
// the serial options) is shown through RunModal. By default it runs the
// window's own modal loop (QDialog::exec). A test puts a runner in place that
// shows the window, acts as the operator and closes it (OK or Cancel); the
// runner must leave the window closed when it returns.
using ModalRunner = std::function<void(QDialog&)>;
void SetModalRunner(ModalRunner runner);  // empty: back to exec()
void RunModal(QDialog& window);

class ScopedModalRunner {
public:
    explicit ScopedModalRunner(ModalRunner runner) { SetModalRunner(std::move(runner)); }
    ~ScopedModalRunner() { SetModalRunner(nullptr); }
    ScopedModalRunner(const ScopedModalRunner&) = delete;
    ScopedModalRunner& operator=(const ScopedModalRunner&) = delete;
};

}  // namespace communications
