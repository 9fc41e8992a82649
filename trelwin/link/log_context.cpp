#include "trelwin/link/log_context.h"

#include "trelwin/link/replies.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/user_info.h"

namespace trelwin {

std::string LogBasePath() { return SystemSetup.BasePath; }
std::string LogBaseFile() { return UserInfo.BaseFile; }
bool LogNoAppend() { return SystemSetup.NoAppend; }
int16_t LogUnitIndex() { return UserInfo.UnitIndex; }
const uint8_t* LogPacketBuffer() { return Replies.PacketBuffer.data(); }

}  // namespace trelwin
