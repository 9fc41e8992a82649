/*
 * Hands the launcher a factory under each production window's name; registering builds no window,
 * since each one is constructed only when its factory is called.
 */
#include "trelwin/production/production.h"

#include "trelwin/console/launchers.h"
#include "trelwin/production/CoeffLoadTest.h"
#include "trelwin/production/Ostrel_Final_Test.h"
#include "trelwin/production/msdiT.h"

namespace trelwin {

void RegisterProduction() {
    // These factories capture nothing, so they stay valid after this function returns.
    SetToolWindow("Ostrel_Final_Test", [] { return std::make_unique<Ostrel_Final_Test>(); });
    SetToolWindow("msdiT", [] { return std::make_unique<msdiT>(); });
    SetToolWindow("CoeffLoadTest", [] { return std::make_unique<CoeffLoadTest>(); });
}

}  // namespace trelwin
