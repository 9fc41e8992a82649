#include "trelwin/console/ctlConsole.h"

#include "platform/automation/propertybag.h"

#include <QPlainTextEdit>

#include <gtest/gtest.h>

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

}  // namespace
