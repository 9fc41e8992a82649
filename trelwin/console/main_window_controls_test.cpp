// The main window's controls: their names and layout, the lock of the
// window, the toolbar (Open, Log, CSV, Delete, About), and which file the
// function list, the status box and the section list name.
#include "trelwin/console/main_window_test_support.h"

#include <gtest/gtest.h>

namespace trelwin::mainwindowtest {
namespace {

// ---- layout, toolbar, about box ----

class MainWindowLayoutTest : public MainWindowTest {
protected:
    // The window is built after the base set-up and no activation follows, so these tests call its
    // methods on a window whose start-up they have not run.
    void SetUp() override {
        MainWindowTest::SetUp();
        window_ = std::make_unique<Trelwin_Main>();
    }
};

TEST_F(MainWindowLayoutTest, ControlsCarryTheirNames) {
    // findChild matches class and object name together, so a control of the right name but another
    // class fails as well.
    for (const char* name : {"txtIpAddress", "txtStatus"}) EXPECT_NE(window_->findChild<QPlainTextEdit*>(name), nullptr);
    for (const char* name : {"cmdClearConsole", "cmdContinue"}) EXPECT_NE(window_->findChild<QPushButton*>(name), nullptr);
    for (const char* name : {"lstMacroList", "lstSectionList"}) EXPECT_NE(window_->findChild<QListWidget*>(name), nullptr);
    for (const char* name : {"lblFunctions", "lblCommandGroup", "imgSplash"}) EXPECT_NE(window_->findChild<QLabel*>(name), nullptr);
    EXPECT_NE(window_->findChild<ctlConsole*>("txtConsole"), nullptr);
    EXPECT_EQ(Child<QPlainTextEdit>("txtIpAddress")->toPlainText(), "Nothing Connected - Yet\n");
}

// Calls LayoutControls with sizes of its own, so the result does not depend on the real screen.
// The first two calls must leave the button at the same place: one is too narrow, the other is
// large but has its third argument true. Only the third call moves things.
TEST_F(MainWindowLayoutTest, ResizeFollowsTheWindowAboveTheSmallestSize) {
    window_->LayoutControls(11999, 9500, false);
    EXPECT_EQ(window_->ControlRect("cmdClearConsole"), QRect(10560, 720, 1695, 615));
    window_->LayoutControls(16000, 11000, true);
    EXPECT_EQ(window_->ControlRect("cmdClearConsole"), QRect(10560, 720, 1695, 615));
    window_->LayoutControls(16000, 11000, false);
    // The button keeps a margin of 120 to the right edge: 14185 + 1695 + 120 = 16000.
    EXPECT_EQ(window_->ControlRect("cmdClearConsole").left(), 14185);
    EXPECT_EQ(window_->ControlRect("fraSplash(0)").size(), QSize(13480, 9320));
    EXPECT_EQ(window_->ControlRect("fraSplash(1)").size(), QSize(13480, 9320));
    // The boxes fill the frame with margins of 120: the width is 13480 - 2 * 120 = 13240, and the
    // status box ends at 8345 + 855 = 9200, which is 120 above the frame's 9320. The console ends
    // at 120 + 8105 = 8225, again 120 above the status box.
    EXPECT_EQ(window_->ControlRect("txtStatus"), QRect(120, 8345, 13240, 855));
    EXPECT_EQ(window_->ControlRect("txtConsole"), QRect(120, 120, 13240, 8105));
    EXPECT_EQ(window_->ControlRect("cmdContinue").top(), 9905);
    EXPECT_EQ(window_->ControlRect("lstSectionList").top(), 8525);
    EXPECT_EQ(window_->ControlRect("lblCommandGroup").top(), 8150);
    EXPECT_EQ(window_->ControlRect("lstMacroList").top(), 2055);
    // The function list takes up the spare height: 2055 + 5975 = 8030, which leaves 120 to the
    // label at 8150.
    EXPECT_EQ(window_->ControlRect("lstMacroList").height(), 5975);
}

TEST_F(MainWindowLayoutTest, EnableUiNeverEnablesStop) {
    auto* bar = window_->findChild<QToolBar*>("tbrMain");
    ASSERT_NE(bar, nullptr);
    Startup.StartupPending = false;  // as after the start-up: before it, nothing is offered
    window_->EnableUI(true);
    for (QAction* a : bar->actions()) {
        // Separators are actions of the toolbar too, but they are no buttons and have no name to
        // check.
        if (a->isSeparator()) continue;
        EXPECT_EQ(a->isEnabled(), a->objectName() != "Stop") << a->objectName().toStdString();
    }
    EXPECT_TRUE(Child<QPushButton>("cmdClearConsole")->isEnabled());
    // The lock has to reach the lists and the console button as well as the toolbar.
    window_->EnableUI(false);
    EXPECT_FALSE(Child<QListWidget>("lstMacroList")->isEnabled());
    EXPECT_FALSE(Child<QListWidget>("lstSectionList")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>("cmdClearConsole")->isEnabled());
}

TEST_F(MainWindowLayoutTest, ANamelessFunctionIsAGapThatCannotBeChosen) {
    // As the configuration dialog writes its separators between groups.
    Write("groups.mac", "Function    Alpha\r\nPRINT a\r\nEndFunction \r\n\r\nFunction    \r\nEndFunction \r\n\r\n"
                        "Function    Beta\r\nPRINT b\r\nEndFunction \r\n");
    // Answers are queued before the click, since the dialogs open and close inside it: first the
    // chosen file, then OK for the box that reports the load.
    boxes_.openFile(Path("groups.mac")).answer(ui::Answer::OK);
    window_->tbrMain_ButtonClick("Open");
    auto* list = Child<QListWidget>("lstMacroList");
    // The nameless function keeps a row of its own, so Beta is row 2 and rows still correspond to
    // functions in the file.
    ASSERT_EQ(list->count(), 3);
    for (int row : {0, 2}) {
        EXPECT_TRUE(list->item(row)->flags() & Qt::ItemIsEnabled) << row;
        EXPECT_TRUE(list->item(row)->flags() & Qt::ItemIsSelectable) << row;
    }
    // No flags at all means neither enabled nor selectable, so neither the mouse nor the keyboard
    // can choose the gap.
    EXPECT_EQ(list->item(1)->flags(), Qt::NoItemFlags);
    // The gap is lower than a line of text, so it looks like spacing and not like an empty entry.
    EXPECT_LT(list->item(1)->sizeHint().height(), list->fontMetrics().height());
    EXPECT_EQ(list->item(2)->text().trimmed(), "Beta");
}

TEST_F(MainWindowLayoutTest, OpenCancelDoesNothingAndALoadSaysHowItWent) {
    // An empty optional plays the user's Cancel. The handler then returns before it touches the
    // function file, so the file dialog is the only thing shown, and pending() at zero proves that
    // the scripted answer was used.
    boxes_.openFile(std::nullopt);
    window_->tbrMain_ButtonClick("Open");
    EXPECT_TRUE(boxes_.shown().size() == 1 && boxes_.shown()[0].kind == ui::DialogKind::OpenFile);
    EXPECT_EQ(boxes_.pending(), 0u);

    Write("mine.mac", "FUNCTION Alpha\r\nPRINT a\r\nENDFUNCTION\r\n");
    boxes_.clear();
    boxes_.openFile(Path("mine.mac")).answer(ui::Answer::OK);
    window_->tbrMain_ButtonClick("Open");
    // The file dialog is counted as well, so the report of the load is the second entry.
    ASSERT_EQ(boxes_.shown().size(), 2u);
    EXPECT_EQ(boxes_.shown()[1].prompt, "Loaded mine.mac successfully.");
    EXPECT_EQ(Child<QListWidget>("lstMacroList")->item(0)->text().trimmed(), "Alpha");

    // A file that cannot be read is a failure, not a success.
    Write("bad.mac", "");
    // The file exists but its permissions forbid reading, so it is the load that fails and not the
    // choice of the file.
    std::filesystem::permissions(Path("bad.mac"), std::filesystem::perms::none);
    boxes_.clear();
    boxes_.openFile(Path("bad.mac")).answer(ui::Answer::OK);
    window_->tbrMain_ButtonClick("Open");
    ASSERT_EQ(boxes_.shown().size(), 2u);
    // Root reads files whatever their permissions, so the wording is checked only for other users;
    // the two boxes are expected either way.
    if (::geteuid() != 0) {
        EXPECT_EQ(boxes_.shown()[1].prompt.rfind("Error: ", 0), 0u) << boxes_.shown()[1].prompt;
    }
}

// Follows the two logs through their life: no file yet, written but with no viewer to show them,
// and deleted only after a Yes. The log objects exist before their files do, which is why the
// first click reports a missing file.
TEST_F(MainWindowLayoutTest, LogMissingAndDeleteAsksFirst) {
    InitDefaults();
    boxes_.answer(ui::Answer::OK);
    window_->tbrMain_ButtonClick("Log");
    ASSERT_EQ(boxes_.shown().size(), 1u);
    EXPECT_EQ(boxes_.shown()[0].prompt, "The log file does not exist.");

    // Writing a line creates the file, which both the viewer and Delete need to find.
    TextLogs.SessionLog->WriteTextLine("kept");
    TextLogs.DataLog->WriteTextLine("1,2");
    // Without a viewer on the search path the box names the file it could not show.
    {
        const char* old = std::getenv("PATH");
        // The text is copied because the pointer from getenv may no longer be valid once setenv
        // changes the variable.
        const std::string saved = old ? old : "";
        // With an empty folder as the whole search path xdg-open cannot be started, so the failure
        // is known at once and the box is already there when the click returns.
        std::filesystem::create_directories(Path("no-programs"));
        ::setenv("PATH", Path("no-programs").c_str(), 1);
        for (const char* key : {"Log", "CSV"}) {
            boxes_.clear();
            boxes_.answer(ui::Answer::OK);
            window_->tbrMain_ButtonClick(key);
            ASSERT_EQ(boxes_.shown().size(), 1u) << key;
            const auto& file = std::string(key) == "Log" ? TextLogs.SessionLog : TextLogs.DataLog;
            EXPECT_EQ(boxes_.shown()[0].prompt, std::string("Unable to start a viewer (xdg-open) to view ") +
                                                    (std::string(key) == "Log" ? "log" : "CSV") + " file " +
                                                    file->FileName() + ".");
        }
        // An opener that starts but finds no viewer: the box comes once it has ended.
        ::setenv("PATH", SIM_VIEWER_DIR, 1);
        // Here the opener does start, so the click returns without a box. The report is queued to
        // the application once the process has ended, and it appears only while events are
        // processed.
        for (const char* key : {"Log", "CSV"}) {
            boxes_.clear();
            boxes_.answer(ui::Answer::OK);
            window_->tbrMain_ButtonClick(key);
            // The loop ends as soon as a box is shown; the 30 seconds only limit the wait when
            // none comes, and the ASSERT below then fails.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (boxes_.shown().empty() && std::chrono::steady_clock::now() < until)
                QApplication::processEvents(QEventLoop::AllEvents, 10);
            ASSERT_EQ(boxes_.shown().size(), 1u) << key;
            const auto& file = std::string(key) == "Log" ? TextLogs.SessionLog : TextLogs.DataLog;
            // The code 3 is the exit code of the xdg-open found in the simulated viewer's folder,
            // passed on unchanged into the message.
            EXPECT_EQ(boxes_.shown()[0].prompt, "No viewer answered to show the " +
                                                    std::string(std::string(key) == "Log" ? "log" : "CSV") + " file " +
                                                    file->FileName() + " (xdg-open ended with code 3).");
        }
        ::setenv("PATH", saved.c_str(), 1);
    }
    boxes_.clear();
    // A No must leave the files alone. The same click is then repeated with a Yes, which removes
    // both logs after a single question.
    boxes_.answer(ui::Answer::No);
    window_->tbrMain_ButtonClick("Delete");
    EXPECT_TRUE(std::filesystem::exists(TextLogs.SessionLog->FileName()));
    boxes_.answer(ui::Answer::Yes);
    window_->tbrMain_ButtonClick("Delete");
    EXPECT_FALSE(std::filesystem::exists(TextLogs.SessionLog->FileName()));
    EXPECT_FALSE(std::filesystem::exists(TextLogs.DataLog->FileName()));
    boxes_.clear();
    window_->tbrMain_ButtonClick("Delete");  // nothing left: no question
    EXPECT_TRUE(boxes_.shown().empty());
}

TEST_F(MainWindowLayoutTest, AboutBoxShowsTheVersionAndNoSystemInformation) {
    // The box is built but never run as a dialog; its labels and its button can be reached without
    // showing it.
    frmAbout about(window_.get());
    EXPECT_EQ(about.windowTitle(), "About Trelwin");
    EXPECT_EQ(about.findChild<QLabel*>("lblVersion")->text(), "Version 3.1.1");
    EXPECT_EQ(about.findChild<QLabel*>("lblTitle")->text(), "Trelwin");
    EXPECT_EQ(about.findChild<QLabel*>("lblDescription")->text(), "Enhanced RBX52 Application for Linux.");
    EXPECT_EQ(about.findChild<QLabel*>("lblDisclaimer")->text(),
              "This is new software.  Both your positive and negative feedback are appreciated.");
    EXPECT_EQ(about.findChild<QPushButton*>("cmdSysInfo")->text(), "&System Info...");
    // The answer has to be waiting before the click, because the message box is opened and closed
    // within it.
    boxes_.answer(ui::Answer::OK);
    about.findChild<QPushButton*>("cmdSysInfo")->click();
    ASSERT_EQ(boxes_.shown().size(), 1u);
    EXPECT_EQ(boxes_.shown()[0].prompt, "System Information Is Unavailable At This Time");
}

// ---- which file the function list shows ----

// Each file has functions of its own, so the list tells which file it shows;
// the status box and the section list's highlight must name the same one,
// however the file came to be loaded.
class FunctionListNaming : public MainWindowTest {
protected:
    // The two function files differ in names and in number, so a list can belong to only one of
    // them. There is no diags.txt on purpose: the tests need a section whose file is missing. The
    // Configure window is registered so that the toolbar button has a dialog to open.
    void SetUp() override {
        MainWindowTest::SetUp();
        // A device the start-up makes no traffic for: no unit is needed here.
        Write("OstrelSetup.txt", "DEVICE UDP-DEVICE 111 127.0.0.1\r\nEND\r\n");
        Write("General.txt", FileOf({"GenOne", "GenTwo"}));
        Write("vuzudez.txt", FileOf({"UtilOne", "UtilTwo", "UtilThree"}));
        ASSERT_TRUE(SetToolWindow("Configure", [] { return std::unique_ptr<QWidget>(new Configure); }));
    }
    // The registered window and the dialog's state are shared by the whole process and would
    // otherwise reach the next test.
    void TearDown() override {
        MainWindowTest::TearDown();
        ResetLaunchers();
        ConfigureState.reset();
        Launchers.reset();
    }

    static std::string FileOf(const std::vector<std::string>& functions) {
        std::string text;
        for (const auto& f : functions) text += "FUNCTION " + f + "\r\nPRINT " + f + "\r\nENDFUNCTION\r\n";
        return text;
    }
    // The functions a file written by CONFIGURE holds, gaps ("Function" alone) included.
    std::vector<std::string> FunctionsIn(const std::string& name) const {
        std::vector<std::string> names;
        std::istringstream lines(Read(name));
        // The match is on the start of the line and on letter case, so "EndFunction" does not
        // count. Dropping the 8 letters of "Function" and trimming turns "Function    Alpha" with
        // its CR into "Alpha", and a bare "Function" into an empty name.
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("Function", 0) == 0) names.push_back(QString::fromLatin1(line.substr(8)).trimmed().toStdString());
        return names;
    }

    // Names come back trimmed and a gap as an empty string, the same form FunctionsIn gives, so
    // the two can be compared directly.
    std::vector<std::string> Listed() const {
        std::vector<std::string> names;
        auto* list = Child<QListWidget>("lstMacroList");
        for (int i = 0; i < list->count(); ++i) names.push_back(list->item(i)->text().trimmed().toStdString());
        return names;
    }
    // The highlighted section ("" for none).
    std::string Highlighted() const {
        // Reads the selection and not the current row, because the highlight is what the user
        // sees.
        const auto chosen = Child<QListWidget>("lstSectionList")->selectedItems();
        EXPECT_LE(chosen.size(), 1);
        return chosen.isEmpty() ? std::string() : chosen.front()->text().toStdString();
    }
    // Builds the exact status text for a failed load: the file asked for, then the one whose
    // functions are still listed, or "no function file" when there is none.
    static std::string NotLoaded(const std::string& file, const std::string& still) {
        return " Function file not loaded: " + file + " -- the list still holds " + still;
    }

    // The operator's click on a section, where it shows on the screen.
    void ClickSection(const char* name) {
        auto* sections = Child<QListWidget>("lstSectionList");
        const auto found = sections->findItems(name, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << name;
        // A real mouse click at the middle of the entry goes through the list's own signals, as
        // the operator's would, and does not call the handler directly. The entry's rectangle is
        // in the viewport's coordinates, so the click is sent to the viewport.
        QTest::mouseClick(sections->viewport(), Qt::LeftButton, {}, sections->visualItemRect(found.front()).center());
    }
    // The toolbar's Configure, left through "Exit - with Save" as soon as it shows.
    void SaveInConfigure() {
        bool clicked = false;
        // The trigger below does not return until the dialog is closed, so the click on its button
        // has to come from a timer that fires while the dialog is open.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&clicked] {
            QWidget* dialog = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "Configure" && w->isVisible()) dialog = w;
            if (!dialog || clicked) return;
            for (auto* b : dialog->findChildren<QPushButton*>())
                if (b->text() == "Exit - with Save") {
                    // Set before the click, because events handled during it can fire the timer
                    // again; a second click would hit a dialog that is already closing.
                    clicked = true;
                    QTest::mouseClick(b, Qt::LeftButton);
                }
        });
        poll.start(10);
        // Triggering the action takes the whole path of a toolbar click, the Guarded wrapper
        // included, which a direct call of tbrMain_ButtonClick leaves out.
        Child<QAction>("Configure")->trigger();
        poll.stop();
        EXPECT_TRUE(clicked);
    }
    // The parameter loads says which outcome to expect. Both outcomes show two boxes, the file
    // dialog and then the report, and the report names the file without its folder.
    void OpenFromToolbar(const std::string& path, bool loads) {
        boxes_.clear();
        boxes_.openFile(path).answer(ui::Answer::OK);
        Child<QAction>("Open")->trigger();
        ASSERT_EQ(boxes_.shown().size(), 2u);
        const std::string name = sys::FileNamePart(path);
        EXPECT_EQ(boxes_.shown()[1].prompt,
                  loads ? "Loaded " + name + " successfully." : "Error: " + name + " could not be loaded.");
    }

    // The list shows functions; the status box says status; section is highlighted.
    // A later activation of the window, which refills the sections, keeps it so.
    void Shows(const std::vector<std::string>& functions, const std::string& status, const std::string& section) {
        EXPECT_EQ(Listed(), functions);
        EXPECT_EQ(window_->StatusText(), status);
        EXPECT_EQ(Highlighted(), section);
        // An activation clears and refills the section list, which loses the selection unless it
        // is put back. The start-up does not run again, so the functions must stay the same too.
        window_->Form_Activate();
        EXPECT_EQ(Highlighted(), section) << "after an activation";
        EXPECT_EQ(Listed(), functions) << "after an activation";
    }

    const std::vector<std::string> general_{"GenOne", "GenTwo"};
    const std::vector<std::string> utilities_{"UtilOne", "UtilTwo", "UtilThree"};
};

TEST_F(FunctionListNaming, TheSectionsAndConfigureShowWhatTheyLoad) {
    Open();
    {
        // The checks sit in a shared helper, so a failure there would not tell which step it
        // belongs to; the trace adds that and ends with its block.
        SCOPED_TRACE("start-up");
        Shows(general_, Path("General.txt"), "General");
    }
    {
        SCOPED_TRACE("Utilities");
        ClickSection("Utilities");
        Shows(utilities_, Path("vuzudez.txt"), "Utilities");
    }
    {
        SCOPED_TRACE("Diagnostics before CONFIGURE wrote its file");
        ClickSection("Diagnostics");
        // A failed load changes the status text only: the functions stay, and the highlight
        // returns from the clicked section to the one whose file is still listed.
        Shows(utilities_, NotLoaded(Path("diags.txt"), Path("vuzudez.txt")), "Utilities");
    }
    {
        SCOPED_TRACE("CONFIGURE's Exit - with Save, Utilities highlighted");
        SaveInConfigure();
        // The expected names are read from the file the dialog has just written, so the test does
        // not depend on the dialog's full set of functions; it insists on one of them only.
        const auto diags = FunctionsIn("diags.txt");
        EXPECT_NE(std::find(diags.begin(), diags.end(), "Default-Inits"), diags.end());
        Shows(diags, Path("diags.txt"), "Diagnostics");
    }
    {
        SCOPED_TRACE("General");
        // General must still load its own file after the dialog has put diags.txt into the list.
        ClickSection("General");
        Shows(general_, Path("General.txt"), "General");
        ClickSection("Diagnostics");
        Shows(FunctionsIn("diags.txt"), Path("diags.txt"), "Diagnostics");
    }
    {
        SCOPED_TRACE("Utilities, its file gone");
        // General is loaded first, so that the file about to be removed is not the one listed and
        // the fallback is clearly General.txt.
        ClickSection("General");
        std::filesystem::remove(Path("vuzudez.txt"));
        ClickSection("Utilities");
        Shows(general_, NotLoaded(Path("vuzudez.txt"), Path("General.txt")), "General");
    }
    // The names were found without regard to letter case.
    Write("VUZUDEZ.TXT", FileOf(utilities_));
    ClickSection("Utilities");
    // The file on disk is now in upper case, yet the status keeps the name the section asked for.
    Shows(utilities_, Path("vuzudez.txt"), "Utilities");
}

// The toolbar's Open makes the chosen file the one "General" loads.
TEST_F(FunctionListNaming, TheToolbarOpenShowsWhatItLoads) {
    Write("other.mac", FileOf({"OtherOne"}));
    std::string many;
    // This file can be read but is refused by the loader, so unlike a file without permissions it
    // fails for root as well.
    for (int i = 1; i <= 129; ++i) many += "FUNCTION F" + std::to_string(i) + "\r\n";
    Write("many.mac", many);
    Open();
    ClickSection("Diagnostics");  // no diags.txt: General's functions stay
    Shows(general_, NotLoaded(Path("diags.txt"), Path("General.txt")), "General");
    {
        SCOPED_TRACE("Open of one of the three files");
        OpenFromToolbar(Path("vuzudez.txt"), true);
        // Open makes vuzudez.txt the file of General, so two sections now load the same functions.
        // The highlight follows the way they were loaded: General after the Open, Utilities after
        // the click that follows.
        Shows(utilities_, Path("vuzudez.txt"), "General");
        ClickSection("Utilities");
        Shows(utilities_, Path("vuzudez.txt"), "Utilities");
    }
    {
        SCOPED_TRACE("Open of a file that cannot be loaded, the list keeping Utilities");
        // The handler selects the first section after every Open, also after a failed one, so the
        // highlight has to come back to Utilities, which still loads the listed file.
        OpenFromToolbar(Path("many.mac"), false);
        Shows(utilities_, NotLoaded(Path("many.mac"), Path("vuzudez.txt")), "Utilities");
    }
    {
        SCOPED_TRACE("Open of another file");
        OpenFromToolbar(Path("other.mac"), true);
        Shows({"OtherOne"}, Path("other.mac"), "General");
        // Leaving and returning shows that General loads the opened other.mac and no longer
        // General.txt.
        ClickSection("Utilities");
        ClickSection("General");
        Shows({"OtherOne"}, Path("other.mac"), "General");
    }
    {
        SCOPED_TRACE("Open of a file that cannot be loaded: no section loads other.mac now");
        OpenFromToolbar(Path("many.mac"), false);
        // The failed file has taken the place of other.mac as the one General loads. The listed
        // functions therefore belong to no section, and nothing may be highlighted, unlike the
        // failed Open above, where Utilities still matched.
        Shows({"OtherOne"}, NotLoaded(Path("many.mac"), Path("other.mac")), "");
    }
}

// The start-up's file: the set-up file's FUNCTIONFILE, written as the set-up
// files of the system write it, or a General.txt that is missing.
TEST_F(FunctionListNaming, TheStartUpShowsTheSetUpFilesFunctionFile) {
    Write("Mine.mac", FileOf({"MineOne"}));
    // Builds the path in DOS form, so a folder /a/b gives "C:\a\b\MINE.MAC", while the file on
    // disk is called Mine.mac.
    std::string dos = "C:" + Path("MINE.MAC");
    for (char& c : dos)
        if (c == '/') c = '\\';
    // Replaces the set-up file from SetUp and must come before Open, which runs the start-up that
    // reads it.
    Write("OstrelSetup.txt", "DEVICE UDP-DEVICE 111 127.0.0.1\r\nFUNCTIONFILE " + dos + "\r\nEND\r\n");
    Open();
    // The set-up file's reader takes its lines in upper case: the file is
    // found whatever the case of its folders, and named as the set-up names it.
    Shows({"MineOne"}, rt::UCase(Path("MINE.MAC")), "General");
}

TEST_F(FunctionListNaming, TheStartUpWithoutItsFileShowsNone) {
    // Without the file the start-up still has to finish: the list is empty, no section is
    // highlighted, and the status says that no function file is held.
    std::filesystem::remove(Path("General.txt"));
    Open();
    Shows({}, NotLoaded(Path("General.txt"), "no function file"), "");
    // The empty start must not block the window: a section whose file exists loads as usual.
    ClickSection("Utilities");
    Shows(utilities_, Path("vuzudez.txt"), "Utilities");
}

}  // namespace
}  // namespace trelwin::mainwindowtest
