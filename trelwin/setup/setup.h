#pragma once
// Gives the launcher table the device set-up dialog (SET-DEVICES) and the
// configuration dialog (CONFIGURE, the toolbar's Configure key, the start-up's
// data-folder check).
namespace trelwin {
void WireSetup();
}
