/*
 * Checks the standard texts, with the fallback for an unknown number and the empty text for 0, and
 * that RuntimeError carries its number and text, the text also when caught as its base class.
 */
#include "platform/runtime/error.h"

#include <gtest/gtest.h>

namespace {

TEST(RuntimeError, StandardTexts) {
    struct {
        int number;
        const char* text;
    } cases[] = {
        {5, "Invalid procedure call or argument"},
        {6, "Overflow"},
        {9, "Subscript out of range"},
        {11, "Division by zero"},
        {13, "Type mismatch"},
        {52, "Bad file name or number"},
        {53, "File not found"},
        {55, "File already open"},
        {57, "Device I/O error"},
        {61, "Disk full"},
        {62, "Input past end of file"},
        {70, "Permission denied"},
        {75, "Path/File access error"},
        {76, "Path not found"},
        {91, "Object variable or With block variable not set"},
        {12345, "Application-defined or object-defined error"},
        {0, ""},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(rt::ErrorText(c.number), c.text);
        // The same row goes through the constructor, which must give the text that ErrorText
        // gives.
        rt::RuntimeError e(c.number);
        EXPECT_EQ(e.number(), c.number);
        EXPECT_STREQ(e.what(), c.text);
    }
}

TEST(RuntimeError, OwnText) {
    rt::RuntimeError e(53, "OstrelSetup.txt");
    EXPECT_EQ(e.number(), 53);
    EXPECT_EQ(e.description(), "OstrelSetup.txt");
    try {
        // Thrown as RuntimeError and caught by reference to the base: the raiser's text must
        // survive for handlers that know only std::runtime_error.
        throw e;
    } catch (const std::runtime_error& base) {
        EXPECT_STREQ(base.what(), "OstrelSetup.txt");
    }
}

}  // namespace
