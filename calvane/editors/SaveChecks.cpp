/*
 * Fills in a missing label or station on the current row by asking the user. A row that already
 * has the value, or no positioned row, passes without a question. The answer is only set on the
 * recordset; calling Update is left to the caller.
 */
#include "calvane/editors/SaveChecks.h"

#include "calvane/editors/CalvaneCommon.h"
#include "calvane/editors/frmSelectCalvane.h"
#include "platform/ui/ui.h"

namespace calvane::CalvaneCommon {

using data::Recordset;

bool EnsureTestLabel(Recordset* rs) {
    if (!Positioned(rs) || Present(rs->Value("Label"))) return true;
    std::string answer = ui::InputBoxText("Enter name for this test.", "Set Test Label");
    if (answer.empty()) return false;
    rs->SetValue("Label", Variant(answer));
    return true;
}

bool EnsureStationType(Recordset* rs) {
    if (!Positioned(rs) || Present(rs->Value("CalvaneID"))) return true;
    frmSelectCalvane picker;
    picker.SetActiveConnection(rs->ActiveConnection());
    picker.ShowModal();
    // Closing the picker without a station counts as a refusal and leaves the column unchanged.
    if (picker.Cancel() || !Present(picker.CalvaneID())) return false;
    rs->SetValue("CalvaneID", picker.CalvaneID());
    return true;
}

}  // namespace calvane::CalvaneCommon
