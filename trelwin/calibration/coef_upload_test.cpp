// The coefficient uploads: the CoeffLoad window with its launcher, and the
// console command FILE-COEF-UPLOAD, against a simulated unit.
#include "trelwin/calibration/CoeffLoad.h"
#include "platform/runtime/cnumbers.h"
#include "trelwin/calibration/coef_upload.h"

#include "trelwin/calibration/calibration_test_support.h"

#include <QApplication>
#include <QTimer>

#include <functional>

namespace trelwin {
namespace {

using caltest::CalibrationFixture;
using caltest::kScanner1File;

class Upload_ : public CalibrationFixture {
protected:
    // The operator's part in the window: the program folder's file, then BEGIN;
    // EXIT when file is empty.
    QObject timerOwner_;
    static void Choose(CoeffLoad& w, const std::string& folder, const std::string& file) {
        if (file.empty()) return w.Command2_Click();
        w.Drive1_Change();
        w.Dir1_Click(folder);
        ASSERT_TRUE(w.File1_Select(file)) << file;
        w.Command1_Click();
    }
    // The upload through the window, as the routine runs it; the window's last status.
    std::string Upload(const std::string& file) {
        CoeffLoad w;
        w.show();
        Choose(w, Folder(), file);
        sim.clearLog();
        UploadCoefficientFile(w);
        return w.StatusText();
    }
    void Store() {
        std::string s = "SD5  111 1  -1 ;";
        SendCmd(s);
        GetResponse();
        DecodePacket();
        ASSERT_EQ(Packets.Header[2], 4);
    }
    // Does what `act` does to the upload window as soon as the launcher has opened it.
    void WhenOpen(std::function<void(CoeffLoad&)> act) {
        auto* t = new QTimer(&timerOwner_);
        QObject::connect(t, &QTimer::timeout, [t, act] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* c = qobject_cast<CoeffLoad*>(w); c && c->isVisible()) {
                    t->stop();
                    act(*c);
                    return;
                }
        });
        t->start(0);
    }
    static bool AnyCoeffLoadWindow() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<CoeffLoad*>(w)) return true;
        return false;
    }
};

TEST_F(Upload_, ADumpedFileUploadedFromTheWindowRestoresTheScanner) {
    const sim::CoefficientMemory original = Memory();
    Run("DUMP-JXT-COEFFS-SCANNER-TO-DISK 111 1");
    // Lines the upload skips, and a command without ";", in front of the dump.
    WriteFile(kScanner1File, "REMARKS of the day\r\n   ' a quote comment\r\n\r\n   # indented\r\nrem x\r\n" +
                                 ReadFile(kScanner1File));
    sim.editCoefficients(0, [](sim::CoefficientMemory& m) {
        auto& s = m.scanners[1];
        s.header = {9, 9, 9, 9, 64, 9};
        s.headerTexts[0] = "MOD=OTHER   ";
        s.trailerTexts[1] = "MOC=x";
        for (auto& p : s.ports) p.fill(0.5f);
    });
    ASSERT_NE(Memory(), original);

    // Through the keyword and its launcher: the operator picks the file.
    WhenOpen([this](CoeffLoad& c) {
        EXPECT_EQ(c.windowTitle().toStdString(), "JXT Scanner Coefficient Load - From  Disk File into Scanner");
        EXPECT_EQ(c.StatusText(), " Drive Selected: /\r\n");
        Choose(c, Folder(), kScanner1File);
    });
    sim.clearLog();
    Run("LOAD-COEFFS-DISK-TO-JXT-SCANNER");
    EXPECT_TRUE(CoeffLoadState.CoeffLoadDone);
    EXPECT_FALSE(CoeffLoadState.CoeffLoadCancelled);
    EXPECT_FALSE(AnyCoeffLoadWindow());  // closed and released by the launcher
    // The window is gone: the console says that the upload went through.
    EXPECT_NE(console.Text().find(" Coefficient upload complete: "), std::string::npos) << console.Text();

    const auto log = sim.commandLog(0);
    EXPECT_EQ(log.at(0), "SD1  111 ( -1 64 1 ) ;");
    EXPECT_EQ(log.at(2), "SD3  111 1  101 ;");  // completed with " ;"
    EXPECT_EQ(log.at(3), "SD4  111  -1   101 +");
    for (const auto& c : log) {
        EXPECT_NE(c[0], '#') << c;
        EXPECT_EQ(c.find("REM"), std::string::npos) << c;
        EXPECT_EQ(c.find("rem"), std::string::npos) << c;
    }
    EXPECT_NE(Memory(), original);  // written, not yet stored
    Store();
    EXPECT_EQ(Memory(), original);
}

TEST_F(Upload_, TheRoutineReportsCompletionStopsAtARefusalAndRefusesBadPaths) {
    WriteFile("ok.cof", "# one port\r\nSD4  111 -1  102 +\r\n( 1 2 3 4 5 6 7 8 9 10 11 12 +\r\n"
                        "13 14 15 16 17 18 19 20 21 22 23 )  ;\r\nSD5  111 1  -1\r\n");
    EXPECT_EQ(Upload("ok.cof"), " Upload operation complete \r\n");
    EXPECT_EQ(sim.commandLog(0).back(), "SD5  111 1  -1 ;");
    EXPECT_EQ(Memory().scanners[1].ports[1][22], 23.0f);

    WriteFile("bad.cof", "SD1  111 (  1 64 1 ) ;\r\nSD3  111 1  999 ;\r\nSD4  111 -1  101 ( 1 ) ;\r\n");
    sim.setRefuses(0, {"SD3"});
    const std::string stopped = Upload("bad.cof");
    EXPECT_EQ(stopped, " Upload operation STOPPED \r\n Line 2 refused: SD3  111 1  999 ;\r\n error : Command refused\r\n\r\n"
                       " Please check the log file and resolve \r\n\r\n");
    EXPECT_EQ(sim.commandLog(0).size(), 2u);  // nothing after the refused line
    EXPECT_NE(console.Text().find(" Coefficient upload stopped:  Line 2 refused"), std::string::npos);

    // EXIT: nothing sent, the status box as the window left it.
    EXPECT_EQ(Upload(""), " Drive Selected: /\r\n");
    EXPECT_TRUE(sim.commandLog(0).empty());

    // A path with ".." and a file that went away are reported, nothing is sent.
    for (const std::string& path : {Folder() + "/../x.cof", Folder() + "/gone.cof"}) {
        CoeffLoad w;
        CoeffLoadState.CoeffLoadFileName = path;
        CoeffLoadState.CoeffLoadDone = true;
        UploadCoefficientFile(w);
        EXPECT_NE(w.StatusText().find(path), std::string::npos);
        EXPECT_EQ(w.StatusText().rfind(" Upload operation STOPPED ", 0), 0u);
    }
    EXPECT_TRUE(sim.commandLog(0).empty());
}

TEST_F(Upload_, ClosingTheWindowBeforeAChoiceIsExit) {
    WhenOpen([](CoeffLoad& c) { c.close(); });
    Run("LOAD-COEFFS-DISK-TO-JXT-SCANNER");
    EXPECT_TRUE(CoeffLoadState.CoeffLoadCancelled);
    EXPECT_FALSE(AnyCoeffLoadWindow());
}

TEST_F(Upload_, FileCoefUploadSendsTheSd4LinesAndReportsTheRefusedOne) {
    auto sd4 = [](int ch, float first) {
        std::string l = "SD4  111 -1 " + std::to_string(ch);
        for (int k = 0; k < 23; ++k) l += " " + rt::CToString(first + static_cast<float>(k));
        return l + " ;";
    };
    WriteFile("PORTS.COF", "#\r\nSD1  111 (  1 64 1 ) ;\r\n   " + sd4(101, 1) + "\r\n\t" + sd4(102, 2) + "\r\n" +
                               "sd4  111 -1 103 ;\r\n" + sd4(104, 4) + "\r\n" + sd4(105, 5) + "\r\nSD5  111 1 -1 ;");
    sim.setRefuses(0, {sd4(104, 4)});
    console.SetText("");
    Run("FILE-COEF-UPLOAD ports.cof");
    EXPECT_EQ(console.Text(), sd4(104, 4) + " ****** error ***** \r\n File upload of coeffs -- FINISHED \r\n");
    EXPECT_EQ(sim.commandLog(0), (std::vector<std::string>{sd4(101, 1), sd4(104, 4), sd4(105, 5)}));

    // A name missing, holding "..", or naming no file: one line each, and the console goes on.
    for (const char* line : {"FILE-COEF-UPLOAD", "FILE-COEF-UPLOAD ../x.cof", "FILE-COEF-UPLOAD none.cof"}) {
        console.SetText("");
        Run(line);
        EXPECT_EQ(console.Text().rfind(" FILE-COEF-UPLOAD : ", 0), 0u) << line;
    }

    // LF and bare CR end lines as CR LF does; a file without a command says so.
    for (const char* end : {"\n", "\r"}) {
        WriteFile("ENDS.COF", "#" + std::string(end) + sd4(101, 1) + end + sd4(105, 5) + end);
        sim.clearLog();
        console.SetText("");
        Run("FILE-COEF-UPLOAD ends.cof");
        EXPECT_EQ(sim.commandLog(0), (std::vector<std::string>{sd4(101, 1), sd4(105, 5)})) << int(end[0]);
        EXPECT_EQ(console.Text(), " File upload of coeffs -- FINISHED \r\n");
    }
    WriteFile("EMPTY.COF", "# nothing\r\nSD5  111 1 -1 ;\r\n");
    sim.clearLog();
    console.SetText("");
    Run("FILE-COEF-UPLOAD empty.cof");
    EXPECT_TRUE(sim.commandLog(0).empty());
    EXPECT_NE(console.Text().find("holds no SD4 command; nothing was uploaded"), std::string::npos) << console.Text();

    // Without a route for SD4 nothing is sent, and no older reply is taken for an answer.
    Routing.CmdDestList = "SD5";
    sim.clearLog();
    console.SetText("");
    Run("FILE-COEF-UPLOAD ports.cof");
    EXPECT_TRUE(sim.commandLog(0).empty());
    EXPECT_NE(console.Text().find(sd4(101, 1) + " ****** error ***** \r\n"), std::string::npos);
    EXPECT_NE(console.Text().find(sd4(105, 5) + " ****** error ***** \r\n"), std::string::npos);
}

}  // namespace
}  // namespace trelwin
