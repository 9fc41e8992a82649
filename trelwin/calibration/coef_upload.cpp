#include "trelwin/calibration/coef_upload.h"

#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/system/events.h"
#include "trelwin/calibration/CoeffLoad.h"
#include "trelwin/calibration/coef_file.h"
#include "trelwin/console/launchers.h"
#include "trelwin/console/startup_state.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/readiness.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/wait.h"
#include "trelwin/calibration/cal_packets.h"

#include <memory>

namespace trelwin {

namespace {


constexpr uint32_t kChoicePollMs = 20;

bool Contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

bool Skipped(const std::string& test) {
    return test.empty() || test[0] == '#' || test[0] == '\'' || test.rfind("REM", 0) == 0;
}

// The end of a stopped upload, in the window and on the console (the window
// closes as soon as the upload returns).
void ReportStop(CoeffLoad& window, const std::string& why) {
    window.SetStatusText(" Upload operation STOPPED \r\n" + why + "\r\n\r\n Please check the log file and resolve \r\n\r\n");
    ConsolePrint(" Coefficient upload stopped: " + why);
}

}  // namespace

void UploadCoefficientFile(CoeffLoad& window) {
    // The operator's choice; a program that is ending counts as EXIT.
    SleepUntil([] { return CoeffLoadState.CoeffLoadDone || EndIsRequested(); }, kChoicePollMs);
    if (CoeffLoadState.CoeffLoadCancelled || !CoeffLoadState.CoeffLoadDone) return;

    window.SetStatusText("");
    const std::string path = CoeffLoadState.CoeffLoadFileName;
    if (Contains(path, "..")) return ReportStop(window, " A path holding \"..\" is refused: " + path);
    const auto lines = ReadCrLfLines(path);
    if (!lines) return ReportStop(window, " The file cannot be opened: " + path);

    int lineCount = 0;
    struct Uploading {
        CoeffLoad& w;
        explicit Uploading(CoeffLoad& window) : w(window) { w.SetUploading(true); }
        ~Uploading() { w.SetUploading(false); }
    } uploading(window);
    for (const std::string& raw : *lines) {
        if (window.StopRequested()) return ReportStop(window, " Stopped by the operator at line" + rt::NumText(lineCount));
        std::string line = rt::RTrim(raw);
        ++lineCount;
        const std::string test = rt::LTrim(rt::UCase(line));
        if (Skipped(test)) continue;
        const bool continues = Contains(test, "+") || Contains(test, "MORE");
        if (!continues) {
            sys::doEvents();
            if (!Contains(line, ";") && !Contains(line, "\r")) line += " ;";
        }
        if (Readiness.Is5206System[1]) line = rt::UCase(line);
        const std::string shown = line;
        SendCmd(line);
        window.AppendStatus(shown + "\r\n");
        sys::doEvents();
        if (continues) continue;

        // A command that did not go out has no reply; an older one is never taken for it.
        if (!Routing.TcpSent && !Routing.GpibSent)
            return ReportStop(window, " Line" + rt::NumText(lineCount) + " was not sent (no route): " + shown);
        try {
            GetResponse();
        } catch (const FunctionAborted&) {
            if (WindowStopRequested())
                ReportStop(window, " Stopped by the operator at line" + rt::NumText(lineCount));
            throw;
        }
        DecodePacket();
        window.SetStatusText(" Command Count = " + rt::NumText(static_cast<int16_t>(std::min(lineCount, 32767))) +
                             "\r\n");
        window.AppendStatus(Packets.ResponseText + "\r\n");
        sys::doEvents();
        // A refused command ends the upload: what follows it would go to the
        // wrong place or leave the scanner half written.
        if (static_cast<int>(Packets.Header[2]) == kTypeRefused)
            return ReportStop(window, " Line" + rt::NumText(lineCount) + " refused: " + shown + "\r\n error : " +
                                          Packets.ResponseText);
    }
    window.SetStatusText(" Upload operation complete \r\n");
    // The window closes as soon as the upload returns: the console keeps the word.
    ConsolePrint(" Coefficient upload complete: " + path);
    sys::doEvents();
}

void JXT_Coeff_Load(std::string&) {
    for (int i = 0; i < 2; ++i) {
        CoeffLoadState.CoeffLoadDone = false;
        CoeffLoadState.CoeffLoadCancelled = false;
        sys::doEvents();
        HideMainWindow();
        sys::doEvents();
    }
    // The window goes and the main window comes back however the upload ends.
    struct Close {
        std::unique_ptr<CoeffLoad> window = std::make_unique<CoeffLoad>();
        ~Close() {
            window.reset();
            sys::doEvents();
            ShowMainWindow();
            sys::doEvents();
        }
    } open;
    open.window->show();
    UploadCoefficientFile(*open.window);
    sys::doEvents();
}

}  // namespace trelwin
