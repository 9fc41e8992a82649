/*
 * Checks the modal dialog calls on two levels. With a ScriptedBackend in force, the ui calls take
 * their answers from a script and the requests it recorded are compared field by field. The Qt
 * tests check the filter translation, the widgets built from a Request and the closing of a live
 * box. The backend in force, the application title and the ended state outlast a single test, so
 * tests that change them put them back.
 */
#include "platform/ui/qt_backend.h"
#include "platform/ui/ui.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace {

// Restores the application title that a test changed.
struct TitleGuard {
    // Read at construction, so the guard must be declared before the test sets its own title.
    std::string saved = ui::ApplicationTitle();
    ~TitleGuard() { ui::SetApplicationTitle(saved); }
};

}  // namespace

TEST(Ui, OffersTable) {
    using ui::Answer;
    using ui::Buttons;
    struct Case {
        Buttons buttons;
        Answer answer;
        bool offered;
    };
    const Case cases[] = {
        {Buttons::OK, Answer::OK, true},           {Buttons::OK, Answer::Cancel, false},
        {Buttons::OKCancel, Answer::Cancel, true}, {Buttons::RetryCancel, Answer::Retry, true},
        {Buttons::RetryCancel, Answer::OK, false}, {Buttons::AbortRetryIgnore, Answer::Ignore, true},
        {Buttons::AbortRetryIgnore, Answer::Cancel, false}, {Buttons::YesNo, Answer::No, true},
        {Buttons::YesNo, Answer::Cancel, false},   {Buttons::YesNoCancel, Answer::Cancel, true},
    };
    // The streamed numbers identify the failing row; the compared values alone would show just
    // true or false.
    for (const Case& c : cases)
        EXPECT_EQ(ui::Offers(c.buttons, c.answer), c.offered)
            << static_cast<int>(c.buttons) << " " << static_cast<int>(c.answer);
    // Pins the numbers themselves, so that reordering the enumerators fails here.
    EXPECT_EQ(static_cast<int>(Answer::OK), 1);
    EXPECT_EQ(static_cast<int>(Answer::Cancel), 2);
    EXPECT_EQ(static_cast<int>(Answer::Abort), 3);
    EXPECT_EQ(static_cast<int>(Answer::Retry), 4);
    EXPECT_EQ(static_cast<int>(Answer::Ignore), 5);
    EXPECT_EQ(static_cast<int>(Answer::Yes), 6);
    EXPECT_EQ(static_cast<int>(Answer::No), 7);
}

TEST(Ui, ScriptedAnswersAreConsumedInOrderAndEverythingShownIsRecorded) {
    TitleGuard guard;
    ui::SetApplicationTitle("Trelwin");
    ui::ScriptedBackend script;
    // One entry for each call below, in the same order; nullopt plays Cancel. Cancel is scripted
    // twice for input boxes because InputBox reports it as nullopt and InputBoxText as an empty
    // string.
    script.answer(ui::Answer::Retry)
        .answer(ui::Answer::OK)
        .input("42")
        .input(std::nullopt)
        .input(std::nullopt)
        .openFile("/data/General.txt")
        .saveFile(std::nullopt);
    // Declared after script and so destroyed before it: the backend is out of force before the
    // object it points to is gone.
    ui::ScopedBackend scope(script);

    EXPECT_EQ(ui::MsgBox(" Query Response = 0", ui::Buttons::RetryCancel), ui::Answer::Retry);
    EXPECT_EQ(ui::MsgBox("Error: 5", ui::Buttons::OK, ui::Icon::Critical, "Other"), ui::Answer::OK);
    // The default text is not the answer: the script's 42 comes back, while 0000 is found in the
    // recorded request below.
    EXPECT_EQ(ui::InputBox("Serial number?", "", "0000"), std::optional<std::string>("42"));
    EXPECT_EQ(ui::InputBox("Serial number?"), std::nullopt);
    EXPECT_EQ(ui::InputBoxText("Again?"), "");
    EXPECT_EQ(ui::OpenFileDialog("", "Macro Files (*.mac;*.txt)|*.mac;*.txt|All Files (*.*)|*.*", "/data"),
              std::optional<std::string>("/data/General.txt"));
    EXPECT_EQ(ui::SaveFileDialog("Save", "CSV (*.csv)|*.csv", "", 1, "out.csv"), std::nullopt);
    EXPECT_EQ(script.pending(), 0u);

    const auto& shown = script.shown();
    // An ASSERT, because the indexing below would run past the end if fewer requests had been
    // recorded.
    ASSERT_EQ(shown.size(), 7u);
    EXPECT_EQ(shown[0].kind, ui::DialogKind::MsgBox);
    EXPECT_EQ(shown[0].prompt, " Query Response = 0");
    EXPECT_EQ(shown[0].title, "Trelwin");  // the program's title when none is given
    EXPECT_EQ(shown[0].buttons, ui::Buttons::RetryCancel);
    EXPECT_EQ(shown[0].icon, ui::Icon::None);
    EXPECT_EQ(shown[1].title, "Other");
    EXPECT_EQ(shown[1].icon, ui::Icon::Critical);
    EXPECT_EQ(shown[2].kind, ui::DialogKind::InputBox);
    EXPECT_EQ(shown[2].text, "0000");
    EXPECT_EQ(shown[2].title, "Trelwin");
    EXPECT_EQ(shown[5].kind, ui::DialogKind::OpenFile);
    EXPECT_EQ(shown[5].filter, "Macro Files (*.mac;*.txt)|*.mac;*.txt|All Files (*.*)|*.*");
    EXPECT_EQ(shown[5].initialDir, "/data");
    EXPECT_EQ(shown[6].kind, ui::DialogKind::SaveFile);
    // A save dialog's proposed name travels in text, the same field that carries an input box's
    // default.
    EXPECT_EQ(shown[6].text, "out.csv");
}

TEST(Ui, ScriptFailsLoudlyInsteadOfHanging) {
    ui::ScriptedBackend script;
    ui::ScopedBackend scope(script);
    // Nothing scripted.
    EXPECT_THROW(ui::MsgBox("unexpected"), ui::ScriptError);
    // The wrong kind of dialog next.
    script.input("x");
    EXPECT_THROW(ui::MsgBox("a box, not an input"), ui::ScriptError);
    // An answer the box does not offer.
    script.answer(ui::Answer::Yes);
    EXPECT_THROW(ui::MsgBox("OK only", ui::Buttons::OK), ui::ScriptError);
    // Every attempt is still recorded.
    ASSERT_EQ(script.shown().size(), 3u);
    // This call threw, yet its request is here, so recording has to come before the throw.
    EXPECT_EQ(script.shown()[2].prompt, "OK only");
    // Caught by hand because the message matters too: it must name the kind of dialog that came.
    try {
        ui::OpenFileDialog("Pick");
        FAIL() << "no throw";
    } catch (const ui::ScriptError& e) {
        EXPECT_NE(std::string(e.what()).find("open dialog"), std::string::npos) << e.what();
    }
}

TEST(Ui, ScopedBackendRestoresTheQtDialogs) {
    ui::ScriptedBackend script;
    {
        ui::ScopedBackend scope(script);
        EXPECT_EQ(&ui::CurrentBackend(), &script);
    }
    // The scope does not remember an earlier backend; its destructor passes nullptr, which brings
    // back the default QtBackend.
    EXPECT_NE(dynamic_cast<ui::QtBackend*>(&ui::CurrentBackend()), nullptr);
}

TEST(Ui, ApplicationTitleIsTheProgramFileNameUntilSet) {
    // Must run before the title is set here, and relies on earlier tests having put back the title
    // they found.
    EXPECT_EQ(ui::ApplicationTitle(), "ui_test");
    TitleGuard guard;
    ui::SetApplicationTitle("Trelwin");
    EXPECT_EQ(ui::ApplicationTitle(), "Trelwin");
    ui::ScriptedBackend script;
    script.answer(ui::Answer::OK);
    ui::ScopedBackend scope(script);
    ui::MsgBox("System Information Is Unavailable At This Time");
    EXPECT_EQ(script.shown().at(0).title, "Trelwin");
}

// The patterns after the bar replace those in the description's parentheses, semicolons become
// spaces, *.* becomes * and pairs are joined by two semicolons. A description without patterns,
// such as Odd, gets (*), and an empty filter stays empty.
TEST(QtUi, ClassicFiltersBecomeQtFilters) {
    struct Case {
        std::string classic;
        QString qt;
    };
    const Case cases[] = {
        {"Text (*.txt)|*.txt|All (*.*)|*.*", "Text (*.txt);;All (*)"},
        {"Macro Files (*.mac;*.txt)|*.mac;*.txt|All Files (*.*)|*.*", "Macro Files (*.mac *.txt);;All Files (*)"},
        {"Coefficients|*.cof", "Coefficients (*.cof)"},
        {"Odd", "Odd (*)"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ui::ToQtFilter(c.classic), c.qt) << c.classic;
    // The index counts from 1, so 2 picks the second pair; 0 and an index past the last pair give
    // an empty string.
    EXPECT_EQ(ui::QtFilterAt("Text (*.txt)|*.txt|All (*.*)|*.*", 2), "All (*)");
    EXPECT_EQ(ui::QtFilterAt("Text (*.txt)|*.txt|All (*.*)|*.*", 1), "Text (*.txt)");
    EXPECT_EQ(ui::QtFilterAt("Text (*.txt)|*.txt", 3), "");
    EXPECT_EQ(ui::QtFilterAt("Text (*.txt)|*.txt", 0), "");
}

TEST(QtUi, DialogsNeedAWidgetApplication) {
    // Stops the test if an application exists, since the calls below could then open a dialog that
    // nobody answers.
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    ui::QtBackend qt;
    ui::Request r;
    r.prompt = "nobody to answer";
    EXPECT_THROW(qt.msgBox(r), std::logic_error);
    EXPECT_THROW(qt.inputBox(r), std::logic_error);
    EXPECT_THROW(qt.fileDialog(r), std::logic_error);
}

TEST(QtUi, MessageBoxAndInputDialogAreBuiltAsAsked) {
    // QApplication keeps referring to argc and argv, so they are declared before it and outlive
    // it.
    int argc = 1;
    char name[] = "ui_test";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    ui::Request r;
    r.prompt = "Caf\xE9 ready?";  // Latin-1 e acute
    r.title = "Trelwin";
    r.buttons = ui::Buttons::AbortRetryIgnore;
    r.icon = ui::Icon::Exclamation;
    auto box = ui::QtBackend::buildMessageBox(r);
    // The single byte E9 must be read as Latin-1 and become one character, written here as its
    // UTF-8 bytes C3 A9.
    EXPECT_EQ(box->text(), QString::fromUtf8("Caf\xC3\xA9 ready?"));
    EXPECT_EQ(box->windowTitle(), "Trelwin");
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore);
    // The cast gives both sides the same pointer type; the default is the first button of the set.
    EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::Abort));
    EXPECT_FALSE(box->isVisible());

    r.buttons = ui::Buttons::YesNoCancel;
    r.icon = ui::Icon::Question;
    box = ui::QtBackend::buildMessageBox(r);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(box->icon(), QMessageBox::Question);

    r.kind = ui::DialogKind::InputBox;
    r.prompt = "Serial number";
    r.text = "\xC4";
    auto dlg = ui::QtBackend::buildInputDialog(r);
    EXPECT_EQ(dlg->labelText(), "Serial number");
    EXPECT_EQ(dlg->textValue(), QString(QChar(0xC4)));
    EXPECT_EQ(dlg->windowTitle(), "Trelwin");

    const std::pair<QMessageBox::StandardButton, ui::Answer> answers[] = {
        {QMessageBox::Ok, ui::Answer::OK},       {QMessageBox::Cancel, ui::Answer::Cancel},
        {QMessageBox::Abort, ui::Answer::Abort}, {QMessageBox::Retry, ui::Answer::Retry},
        {QMessageBox::Ignore, ui::Answer::Ignore}, {QMessageBox::Yes, ui::Answer::Yes},
        {QMessageBox::No, ui::Answer::No},
    };
    for (auto& [sb, a] : answers) EXPECT_EQ(ui::QtBackend::answerOf(sb), a);
}

// The program is ending: an open box closes as its Cancel (or its only
// button) would, and a box asked for afterwards is answered so at once.
TEST(QtUi, EndDialogsClosesTheOpenBoxAsItsCancel) {
    int argc = 1;
    char name[] = "ui_test";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    ui::QtBackend qt;
    ui::SetBackend(&qt);
    // The way out is Cancel where the set has one and OK where that is the only button; YesNo ends
    // as No and AbortRetryIgnore as Abort.
    const std::pair<ui::Buttons, ui::Answer> cases[] = {
        {ui::Buttons::OK, ui::Answer::OK},          {ui::Buttons::OKCancel, ui::Answer::Cancel},
        {ui::Buttons::YesNoCancel, ui::Answer::Cancel}, {ui::Buttons::YesNo, ui::Answer::No},
        {ui::Buttons::RetryCancel, ui::Answer::Cancel}, {ui::Buttons::AbortRetryIgnore, ui::Answer::Abort},
    };
    for (const auto& [buttons, wayOut] : cases) {
        SCOPED_TRACE(static_cast<int>(buttons));
        // The previous pass left dialogs ended; without this the box would be answered without
        // showing.
        ui::ResumeDialogs();
        bool shown = false;
        QTimer poll;
        // MsgBox blocks until the box closes, so the closing has to come from a timer that fires
        // in the box's own event loop. It waits for a visible box, so that EndDialogs meets one
        // that is really open.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (qobject_cast<QMessageBox*>(w) && w->isVisible()) {
                    shown = true;
                    ui::EndDialogs();
                }
        });
        poll.start(5);
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] {
            // Retry is not the expected way out in any case, so a box ended here fails the
            // comparison instead of hanging the test.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QDialog*>(w)) d->done(QMessageBox::Retry);
        });
        guard.start(30000);  // ends a box that is never shown, not a slow one
        EXPECT_EQ(ui::MsgBox("Data path missing", buttons), wayOut);
        EXPECT_TRUE(shown);
        poll.stop();
        // Asked for while ending: answered at once, never shown.
        shown = false;
        EXPECT_EQ(ui::MsgBox("Another", buttons), wayOut);
        EXPECT_FALSE(shown);
        EXPECT_EQ(ui::InputBox("Serial number"), std::nullopt);
    }
    // Left ended, dialogs in later tests would be answered without showing.
    ui::ResumeDialogs();
    // qt is local to this test, so it must be out of force before it is destroyed.
    ui::SetBackend(nullptr);
}
