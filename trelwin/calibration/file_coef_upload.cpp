/*
 * Sends the lines of a text file that begin with SD4 to the unit and reports on the console those
 * it did not accept. The whole file is read first; then SendCmd, GetResponse and DecodePacket run
 * for one line at a time, and the answer is judged from the shared Packets.Header. A refused line
 * does not end the run: the lines after it still go out.
 */
#include "trelwin/calibration/file_coef_upload.h"

#include "platform/runtime/integers.h"
#include "platform/runtime/strings.h"
#include "platform/system/events.h"
#include "trelwin/calibration/coef_file.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/text_lines.h"
#include "trelwin/link/utilities.h"
#include "trelwin/calibration/cal_packets.h"

namespace trelwin {

namespace {

constexpr int kStatusSd4 = 14;  // status byte of the reply to SD4
const char* const kKeyword = "FILE-COEF-UPLOAD";
}  // namespace

void do_File_Coef_Upload(std::string& line) {
    // The file name is upper-cased along with the keyword, so "ports.cof" is asked for as
    // PORTS.COF.
    std::string s = rt::UCase(line), name;
    GetToken(s, name);  // the keyword
    GetToken(s, name);
    if (name.empty()) {
        ConsolePrint(std::string(" ") + kKeyword + " : no file name given");
        return;
    }
    if (name.find("..") != std::string::npos) {
        ConsolePrint(std::string(" ") + kKeyword + " : a file name holding \"..\" is refused: " + name);
        return;
    }
    const std::string path = SystemSetup.BasePath + name;
    // Files edited elsewhere end their lines with LF or CR as well as CR LF.
    const TextReadResult read = ReadTextLines(path);
    if (read.status != TextReadStatus::Ok) {
        ConsolePrint(std::string(" ") + kKeyword + " : cannot open " + path);
        return;
    }
    int commands = 0;
    for (const std::string& raw : read.lines) {
        // Blanks are skipped here but not tabs, and the match below is case-sensitive: a line with
        // a tab before SD4, or one with "sd4", is passed over.
        const std::size_t start = raw.find_first_not_of(' ');
        const std::string text = start == std::string::npos ? std::string() : raw.substr(start);
        if (text.rfind("SD4", 0) != 0) continue;
        ++commands;
        std::string cmd = text;
        SendCmd(cmd);
        bool accepted = false;
        // A line that did not go out is not judged by an older reply: it failed.
        if (Routing.TcpSent || Routing.GpibSent) {
            GetResponse();
            DecodePacket();
            // Both must fit: the reply belongs to SD4 and its type says complete.
            accepted = rt::CInt(Packets.Header[1]) == kStatusSd4 && rt::CInt(Packets.Header[2]) == kTypeComplete;
        }
        if (!accepted) ConsoleAppend(text + " ****** error ***** " + "\r\n");
    }
    if (commands == 0) ConsolePrint(std::string(" ") + kKeyword + " : " + path + " holds no SD4 command; nothing was uploaded");
    ConsoleAppend(" File upload of coeffs -- FINISHED \r\n");
    for (int i = 0; i < 3; ++i) sys::doEvents();
}

}  // namespace trelwin
