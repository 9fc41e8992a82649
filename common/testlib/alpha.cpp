/*
 * Registers a ComponentInfo for AlphaComp with version parts 1, 0, 0.
 */
#include "common/componentinfo.h"

COMMON_REGISTER_COMPONENT_INFO("AlphaComp", 1, 0, 0)
