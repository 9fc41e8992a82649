// The Calvane library's own ComponentInfo ("Calvane.ComponentInfo"): it
// reports libcalvane's file, folder and version.
#include "common/componentinfo.h"

COMMON_REGISTER_COMPONENT_INFO("Calvane", 1, 0, 0)
