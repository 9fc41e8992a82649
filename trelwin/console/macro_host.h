#pragma once
// What the macro runner, the command dispatcher and the function-file loader
// need of the main window: the function and section lists, the status box, the CONTINUE button and the lock of the
// window's controls. The main window implements it; tests put a stand-in.
// Without a host installed every call does nothing (a window-less run).
#include <string>
#include <vector>

namespace trelwin {

class MacroHost {
public:
    virtual ~MacroHost() = default;

    // The function list lstMacroList: its entries replaced, and its selection
    // (0-based, -1 when nothing is selected).
    virtual void SetFunctionList(const std::vector<std::string>& entries) { (void)entries; }
    virtual int FunctionListIndex() const { return -1; }
    // The section list lstSectionList: its highlighted entry (0-based, -1
    // when none is), and the highlight put on an entry (-1: on none).
    virtual int SectionListIndex() const { return -1; }
    virtual void SetSectionListIndex(int index) { (void)index; }

    // Locks (false) or frees (true) both lists, the toolbar and the clear button.
    virtual void EnableUI(bool enabled) { (void)enabled; }
    // The Stop button: enabled while a function runs.
    virtual void SetStopEnabled(bool enabled) { (void)enabled; }
    // Shows the console frame and hides the splash picture.
    virtual void ShowConsoleFrame() {}

    // The status box txtStatus under the console.
    virtual std::string StatusText() const { return std::string(); }
    virtual void SetStatusText(const std::string& text) { (void)text; }
    virtual void FocusStatus() {}

    // The button cmdContinue.
    virtual void SetContinueEnabled(bool enabled) { (void)enabled; }
    virtual void SetContinueCaption(const std::string& caption) { (void)caption; }

    // Device selection at start-up: the unit-address box txtIpAddress, and
    // what the free-unit list keeps for its entry k (1-based): the unit's
    // address and its index in the discovery tables.
    virtual void SetIpAddressText(const std::string& text) { (void)text; }
    virtual std::string IpAddressText() const { return std::string(); }
    virtual std::string ListedUnitIP(int k) const { (void)k; return std::string(); }
    virtual int ListedUnitIndex(int k) const { (void)k; return 0; }
};

// The host in force; a do-nothing host until one is set.
MacroHost& Host();
void SetMacroHost(MacroHost* host);  // nullptr: back to the do-nothing host

}  // namespace trelwin
