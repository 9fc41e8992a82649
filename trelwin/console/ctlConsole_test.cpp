#include "trelwin/console/ctlConsole.h"

#include "platform/automation/propertybag.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace trelwin;

namespace {

TEST(ctlConsole, CaretEndsAtTheEndWithNothingSelected) {
    ctlConsole c;
    c.SetText("first\r\nsecond\r\n");
    EXPECT_EQ(c.Text(), "first\r\nsecond\r\n");
    EXPECT_EQ(c.textBox()->toPlainText(), QString("first\nsecond\n"));
    EXPECT_EQ(c.SelStart(), static_cast<int>(c.Text().size()));
    EXPECT_EQ(c.SelLength(), 0);
}

TEST(ctlConsole, WriteConsoleAssignsOncePerValue) {
    ctlConsole c;
    c.SetText(std::string(31999, 'a'));
    // The first value takes the text to 32002 characters, so the cut happens
    // before the second value is appended.
    c.WriteConsole(std::string("\r\nb"), std::string("cd"), 5);
    EXPECT_EQ(c.Text(), "bcd5");
}

// What the box shows for a text: each CR LF one line break.
QString ShownText(const std::string& t) {
    QString s;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (!(t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n')) s += QChar::fromLatin1(t[i]);
    return s;
}

// Appending piece by piece leaves the text, the box and the caret exactly as
// assigning the whole text once would, below, at and past the cap.
TEST(ctlConsole, AppendsShowWhatAFullRewriteWould) {
    struct Case {
        const char* name;
        std::string start;
        std::vector<std::string> pieces;
    };
    std::vector<std::string> lines;
    for (int i = 0; i < 9000; ++i) lines.push_back(std::to_string(100000 + i * 7) + "\r\n");
    const std::vector<Case> cases = {
        {"lines past the cap", "", lines},
        {"reaching the cap exactly", std::string(kConsoleCap - 5, 'a'), {"bc", "d\r\n"}},
        {"one past the cap", std::string(kConsoleCap - 5, 'a'), {"bc", "d\r\ne"}},
        {"CR LF split across the cut", "x\r\n" + std::string(kConsoleCap - 4, 'a'), {"\r", "\nb", "c\r\n"}},
        {"cut between a CR and its LF", "\r\n" + std::string(kConsoleCap - 2, 'a'), {"bb"}},
        {"no line break after the cut", std::string(kConsoleCap, 'a'), {"bb", "cc"}},
        {"lone CR and LF", std::string(kConsoleCap - 3, 'a'), {"1\r", "2\n3", "\r\n", "4\r\n5"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ctlConsole appended;
        appended.SetText(k.start);
        std::string whole = k.start;
        for (const std::string& p : k.pieces) {
            appended.Append(p);
            whole = ApplyConsoleCap(whole + p);
        }
        ctlConsole rewritten;
        rewritten.SetText(whole);
        ASSERT_EQ(appended.Text(), whole);
        EXPECT_LE(appended.Text().size(), kConsoleCap + 1);  // cap + 1 when no line break follows the cut
        EXPECT_EQ(appended.textBox()->toPlainText(), ShownText(whole));
        EXPECT_EQ(appended.textBox()->toPlainText(), rewritten.textBox()->toPlainText());
        EXPECT_EQ(appended.textBox()->document()->blockCount(), rewritten.textBox()->document()->blockCount());
        EXPECT_EQ(appended.SelStart(), rewritten.SelStart());
        EXPECT_EQ(appended.SelLength(), 0);
    }
}

TEST(ctlConsole, WriteConsoleLineAppendsABreak) {
    ctlConsole c;
    c.WriteConsoleLine("x");
    c.WriteConsoleLine();
    c.WriteConsoleLine("");
    EXPECT_EQ(c.Text(), "x\r\n\r\n\r\n");
}

TEST(ctlConsole, IsTheConsoleSinkItIsGiven) {
    ctlConsole c;
    SetConsole(&c);
    ConsolePrint("hello");
    EXPECT_EQ(c.Text(), "hello\r\n");
    SetConsole(nullptr);
}

TEST(ctlConsole, TextPersistsInThePropertyBag) {
    ctlConsole saved;
    saved.SetText("kept\r\n");
    automation::PropertyBag bag;
    saved.UserControl_WriteProperties(bag);

    ctlConsole restored;
    restored.UserControl_ReadProperties(bag);
    EXPECT_EQ(restored.Text(), "kept\r\n");

    ctlConsole empty;
    empty.SetText("old");
    empty.UserControl_ReadProperties(automation::PropertyBag());
    EXPECT_EQ(empty.Text(), "");
}


// A line longer than the console is wide is shown whole: it goes on below
// within the box's width (at a blank, or anywhere in a word longer than a
// line), so that every one of its characters stands within the box as it is
// written, with no sideways scrolling left to do; the lines under it follow
// and the last one is in view.
TEST(ctlConsole, ALongLineIsShownWholeWithinTheBox) {
    struct Case {
        const char* name;
        std::string line;
    };
    const Case cases[] = {
        {"the words of a dropped late reply",
         " After its wait had ended, the late reply of \"AD2 2\" (status 102) was dropped, with 14 stream packets"
         " before it : socket = 1 (unit 111)"},
        {"why a check ended", " Auto Accuracy Test  ************ FAILED *********** TEST ENDED EARLY - no scanner range "
                              "was known; the Connector Check finds it"},
        {"a word longer than a line", " /home/bench/Trelwin/Ostrel/Sn0123/" + std::string(180, 'x') + ".DAT.LOG"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ctlConsole c;
        c.resize(420, 240);
        c.show();
        for (int i = 0; i < 30; ++i) c.WriteConsoleLine("line " + std::to_string(i));
        c.WriteConsoleLine(k.line);
        c.WriteConsoleLine(" next");
        QCoreApplication::processEvents();
        QPlainTextEdit& box = *c.textBox();
        const QRect view = box.viewport()->rect();
        ASSERT_GT(QFontMetrics(box.font()).horizontalAdvance(QString::fromStdString(k.line)), view.width())
            << "the case's line is to run past the box's edge";
        EXPECT_EQ(box.horizontalScrollBar()->maximum(), 0) << "part of a line lies across the box's edge";
        const QTextBlock block = box.document()->findBlockByNumber(box.document()->blockCount() - 3);
        ASSERT_EQ(block.text().toStdString(), k.line);
        // Where each of its characters stands: within the box's width, in view.
        for (int i = 0; i <= block.length() - 1; ++i) {
            QTextCursor at(block);
            at.setPosition(block.position() + i);
            const QRect r = box.cursorRect(at);
            ASSERT_TRUE(view.contains(r)) << "character " << i << " at " << r.x() << "," << r.y() << " outside the box's "
                                          << view.width() << "x" << view.height();
        }
        EXPECT_EQ(c.Text().substr(c.Text().size() - k.line.size() - 9), k.line + "\r\n next\r\n");
    }
}
}  // namespace

namespace {

// Counts the paints of a widget.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// A burst of lines with the window's events let through after each (as the
// commands of a start-up do) is painted a few times, not once per line, and
// the last line is painted once the burst is over.
TEST(ctlConsole, ABurstOfLinesIsPaintedOnceItIsOver) {
    ctlConsole c;
    c.resize(400, 300);
    c.show();
    const auto settle = [](int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    settle(100);
    PaintCounter counter;
    c.textBox()->viewport()->installEventFilter(&counter);
    constexpr int kLines = 200;
    QElapsedTimer burst;
    burst.start();
    for (int i = 0; i < kLines; ++i) {
        c.WriteConsoleLine("line " + std::to_string(i));
        QCoreApplication::processEvents();
    }
    const qint64 burstMs = burst.elapsed();
    const int duringBurst = counter.paints;
    // The paint after the burst, however late a busy machine lets it come;
    // the bound only ends a hung test.
    QElapsedTimer after;
    after.start();
    while (counter.paints == duringBurst && after.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_LE(duringBurst, 2 + burstMs / 40) << "over " << burstMs << " ms";
    EXPECT_GT(counter.paints, duringBurst) << "the last lines were never painted";
    EXPECT_TRUE(c.textBox()->viewport()->updatesEnabled());
    EXPECT_EQ(c.textBox()->document()->lastBlock().previous().text(), QString("line %1").arg(kLines - 1));
}

}  // namespace
