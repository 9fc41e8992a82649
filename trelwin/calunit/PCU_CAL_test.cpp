/*
 * Exercises the calibration console window with a scripted operator in place of a person. Each
 * test gets a fresh window, queues typed answers or an EXIT press in op where it needs them, calls
 * a console method or clicks a button, and then looks at the value handed back, the console text
 * and the widgets. The Launchers record and the wait requests outlive a test, so the fixture
 * resets them; FormBusy turning false is the sign that an exit was asked for.
 */
#include "trelwin/calunit/PCU_CAL.h"

#include "platform/ui/ui.h"
#include "trelwin/calunit/calunit_test_support.h"
#include "trelwin/link/wait.h"

#include <gtest/gtest.h>

namespace trelwin::calunit {
namespace {

using namespace testing_support;

class Window_ : public ::testing::Test {
protected:
    // FormBusy starts true so that a test can see an exit clear it.
    void SetUp() override {
        Launchers.reset();
        Launchers.FormBusy = true;
        ClearWaitRequests();
        sys::setClock(&clock);
        w.show();
    }
    void TearDown() override {
        sys::setClock(nullptr);
        Launchers.reset();
    }
    // Declared before w and op, so it is destroyed after them; op is built from w and must come
    // last.
    sys::PacedClock clock;
    PCU_CAL w;
    Operator op{w};
};

TEST_F(Window_, HasItsControlsWhereTheyBelong) {
    EXPECT_EQ(w.windowTitle().left(20), "PCU-CAL version 2.40");
    EXPECT_FALSE(w.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    const struct {
        const char* name;
        QRect rect;
        const char* caption;
    } controls[] = {
        {"PREP_517", QRect(16, 16, 105, 33), "PREP"}, {"CONF_517", QRect(136, 16, 97, 33), "CONF"},
        {"ACQ_517", QRect(248, 16, 97, 33), "ACQ"},   {"RDX_517", QRect(368, 16, 89, 33), "RDX"},
        {"EXIT", QRect(776, 8, 97, 57), "EXIT"},
    };
    for (const auto& c : controls) {
        auto* b = w.findChild<QPushButton*>(c.name);
        ASSERT_NE(b, nullptr) << c.name;
        EXPECT_EQ(b->geometry(), c.rect) << c.name;
        EXPECT_EQ(b->text(), c.caption);
    }
    EXPECT_EQ(w.findChild<QPlainTextEdit*>("MainScreen")->geometry(), QRect(8, 72, 897, 457));
    EXPECT_EQ(w.findChild<QPlainTextEdit*>("Text1")->geometry(), QRect(8, 536, 689, 73));
}

TEST_F(Window_, AnswersAreTakenFromTheAnswerColumn) {
    struct Case {
        const char* typed;
        int16_t number;
        bool exits;
    };
    // Halves round to the even number, so 2.5 gives 2 and 3.5 gives 4. Blanks inside a number are
    // dropped, a trailing comma is harmless, and &H marks hexadecimal.
    const Case numbers[] = {{"2.5", 2, false}, {"3.5", 4, false}, {"-99", -99, true},  {"-99.2", -99, true},
                            {"1 2", 12, false}, {"3,", 3, false}, {"abc", 0, false},   {"&H10", 16, false}};
    for (const Case& c : numbers) {
        SCOPED_TRACE(c.typed);
        Launchers.FormBusy = true;
        op << c.typed;
        int16_t v = 7;
        w.InputX("How many?", v);
        EXPECT_EQ(v, c.number);
        EXPECT_EQ(Launchers.FormBusy, !c.exits);
    }
    // Enter pressed between the 2 and the 3 of 1234.
    Launchers.FormBusy = true;
    // The two \x01 marks after 1234 move the break two places back, between the 2 and the 3.
    op << "1234\x01\x01";
    int16_t whole = 0;
    w.InputX("n?", whole);
    EXPECT_EQ(whole, 1234);
    op << "1234\x01\x01";
    double real = 0;
    w.InputXd("x?", real);
    EXPECT_EQ(real, 1234);
    op << "1234\x01\x01";
    std::string text;
    w.InputXs("t?", text);
    // A text answer keeps two blanks where the break fell, while the numeric answers above close
    // the gap and still read 1234.
    EXPECT_EQ(text, "12  34");
    op << "abc";
    w.InputXs("t?", text);
    // The answer comes back with one blank after the typed text, so a program must compare with "9
    // " and not "9".
    EXPECT_EQ(text, "abc ");
    EXPECT_TRUE(Launchers.FormBusy);
    // The exit mark is found anywhere in the text: -990 and A-9912 both contain -99 and both clear
    // FormBusy.
    op << "-990";
    w.InputXd("x?", real);
    EXPECT_EQ(real, -990);
    EXPECT_FALSE(Launchers.FormBusy);
    Launchers.FormBusy = true;
    op << "A-9912";
    w.InputXs("serial?", text);
    EXPECT_FALSE(Launchers.FormBusy);
    EXPECT_FALSE(op.ranOut);
}

TEST_F(Window_, TheAnsweredLineIsEchoedAndTheInputLineLeftWhite) {
    op << "abc";
    std::string text;
    w.InputXs("Name?", text);
    EXPECT_EQ(w.ConsoleText(), "Name? abc \r\n");
    auto* box = w.findChild<QPlainTextEdit*>("Text1");
    EXPECT_TRUE(box->toPlainText().isEmpty());
    EXPECT_EQ(box->palette().color(QPalette::Base), QColor(255, 255, 255));
    // While an answer is awaited the line is yellow and holds the prompt.
    op.onQuestion = [box](const std::string&) {
        EXPECT_EQ(box->palette().color(QPalette::Base), QColor(255, 255, 0));
        EXPECT_EQ(box->toPlainText(), "Count? ");
    };
    op << "5";
    int16_t v = 0;
    w.InputX("Count?", v);
    EXPECT_EQ(v, 5);
}

TEST_F(Window_, ANumberThatDoesNotFitIsAskedAgain) {
    // A decimal comma would cut the answer: refused with a message naming the question.
    ui::ScriptedBackend dialogs;
    ui::ScopedBackend scoped(dialogs);
    dialogs.answer(ui::Answer::OK).answer(ui::Answer::OK);
    // 40000 is beyond 16 bits, 1E999 is beyond a double and 17,5 has a decimal comma; only the
    // fourth answer is taken, hence four prompts.
    op << "40000" << "1E999" << "17,5" << "17";
    int16_t v = 0;
    w.InputX("n?", v);
    EXPECT_EQ(v, 17);
    EXPECT_EQ(op.prompts.size(), 4u);
    op << "1D400" << "2,5" << "2";
    double d = 0;
    w.InputXd("d?", d);
    EXPECT_EQ(d, 2);
    // One dialog for each decimal comma; the numbers that were too large were asked again without
    // one.
    ASSERT_EQ(dialogs.shown().size(), 2u);
    EXPECT_EQ(dialogs.shown()[0].prompt.rfind("n?: \"17,5\"", 0), 0u) << dialogs.shown()[0].prompt;
    EXPECT_EQ(dialogs.shown()[1].prompt.rfind("d?: \"2,5\"", 0), 0u) << dialogs.shown()[1].prompt;
}

TEST_F(Window_, PrintXAppendsOneCleanLine) {
    w.PrintX("first");
    // A tab becomes a star, and CR and LF become one blank each, so a printed value cannot break
    // the console line.
    w.PrintX("a\tb\r\nc");
    w.PrintX("");
    w.PrintX(0.5);
    EXPECT_EQ(w.ConsoleText(), "first\r\na*b  c\r\n\r\n0.5\r\n");
    EXPECT_EQ(w.findChild<QPlainTextEdit*>("MainScreen")->toPlainText(), "first\na*b  c\n\n0.5\n");
    w.ClsX();
    EXPECT_EQ(w.ConsoleText(), "");
    EXPECT_TRUE(w.findChild<QPlainTextEdit*>("MainScreen")->toPlainText().isEmpty());
}

TEST_F(Window_, ExitDuringAQuestionEndsTheProgramAndLeavesTheWindow) {
    op << kPressExit;
    int16_t v = 3;
    EXPECT_THROW(w.InputX("n?", v), ProgramExit);
    // The exception leaves the caller's variable as it was.
    EXPECT_EQ(v, 3);
    EXPECT_FALSE(Launchers.FormBusy);
}

TEST_F(Window_, AnAnswerWaitEndsWhenTheProgramIsAskedToEnd) {
    // Runs only once the wait inside InputXs handles events, so the request arrives in the middle
    // of the question.
    QTimer::singleShot(0, &w, [] { RequestEnd(); });
    op.answers.clear();
    op.onQuestion = [](const std::string&) {};
    // No answer is typed: the end request alone ends the wait.
    QObject::disconnect(&w, &PCU_CAL::AnswerAwaited, nullptr, nullptr);
    std::string s;
    EXPECT_THROW(w.InputXs("t?", s), ProgramEndRequested);
    ClearWaitRequests();
}

TEST_F(Window_, ProgramButtonsAreLockedWhileAProgramRuns) {
    bool checked = false;
    op.onQuestion = [&](const std::string&) {
        for (const char* b : {"PREP_517", "CONF_517", "ACQ_517", "RDX_517"})
            EXPECT_FALSE(w.findChild<QPushButton*>(b)->isEnabled()) << b;
        EXPECT_TRUE(w.findChild<QPushButton*>("EXIT")->isEnabled());
        checked = true;
    };
    op << kPressExit;
    // The click returns after the program has ended, so the buttons can be checked directly below;
    // checked proves that the question was reached.
    w.findChild<QPushButton*>("CONF_517")->click();
    EXPECT_TRUE(checked);
    EXPECT_FALSE(Launchers.FormBusy);
    for (const char* b : {"PREP_517", "CONF_517", "ACQ_517", "RDX_517"})
        EXPECT_TRUE(w.findChild<QPushButton*>(b)->isEnabled()) << b;
}

}  // namespace
}  // namespace trelwin::calunit
