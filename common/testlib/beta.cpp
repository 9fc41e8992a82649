/*
 * Registers BetaComp's ComponentInfo; its parts differ from AlphaComp's, so mix-ups show.
 */
#include "common/componentinfo.h"

COMMON_REGISTER_COMPONENT_INFO("BetaComp", 2, 1, 45)
