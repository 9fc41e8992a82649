#include "trelwin/link/default_values.h"

namespace trelwin {

DefaultsTables Defaults;

}  // namespace trelwin
