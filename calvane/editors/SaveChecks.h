#pragma once
// The checks made before a row is saved: a label, and a station type chosen
// in frmSelectCalvane when the row has none.
#include "platform/data/data.h"

namespace calvane::CalvaneCommon {

// Asks for a label when the row's Label is Null or Empty; False when none
// was given. An empty text passes.
bool EnsureTestLabel(data::Recordset* rs);
// Asks for a station type (frmSelectCalvane) when the row's CalvaneID is Null
// or Empty; False when none was chosen.
bool EnsureStationType(data::Recordset* rs);

}  // namespace calvane::CalvaneCommon
