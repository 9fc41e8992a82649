// An actual pressure typed over, as a desktop with a decimal comma invites,
// while the data of its calibration point is taken: refused by name and
// asked for again, the point kept and the run carried to its end.
#include "trelwin/box_numbers_test_support.h"

#include <gtest/gtest.h>

namespace trelwin::boxnumbers {
namespace {

// A comma typed over the actual pressure while the data of the point is
// taken: the operator is told which box and asked for the pressure again;
// the data already taken is kept and the run goes on to its end with the
// pressure typed again.
TEST_F(BoxNumbers_, APressureTypedOverWhileItsDataIsTakenIsAskedForAgainAndThePointIsKept) {
    dialogs_.answer(ui::Answer::OK);
    std::string logFile;  // the session log the window logs its report to
    auto w = &MultiPointWindow;
    auto exit = [w] { w()->findChild<QPushButton*>("EXIT")->click(); };
    std::size_t clickedAt = SIZE_MAX;
    std::optional<std::size_t> dataRequests;  // AD2s from the first click to the second point
    bool typedOver = false, askedAgain = false, finished = false;
    std::vector<Step> steps = MultiPointStart();
    steps.insert(steps.end(), {
        {[w] { return w() && Has(w()->Text2(), "correct full scale pressure"); },
         [w] {
             w()->SetFullScaleText("15");
             w()->SetLogicalRangeText("1");
             w()->SetCpxText(0, "5");
             w()->SetCpxText(1, "10");
             w()->ManuallySetPressure_Click();
         }},
        {[w] { return w() && Has(w()->Text2(), "GENERATE  5 NOW"); },
         [this, w, &clickedAt] {
             w()->SetCpxText(0, "5.02");
             clickedAt = Sent();
             w()->ManuallySetPressure_Click();
         }},
        // The click was taken and the data is being taken.
        {[w] { return w() && Has(w()->Text2(), "Beginning to take data"); },
         [w, &typedOver] {
             w()->SetCpxText(0, "5,03");
             typedOver = true;
         }},
        {[this, w] { return w() && !dialogs_.shown().empty() && w()->ManualEnabled() && Has(w()->Text2(), "again"); },
         [w, &askedAgain] {
             askedAgain = true;
             w()->SetCpxText(0, "5.03");
             w()->ManuallySetPressure_Click();
         }},
        {[w] { return w() && Has(w()->Text2(), "GENERATE  10 NOW"); },
         [this, w, &clickedAt, &dataRequests] {
             std::size_t n = 0;
             for (const std::string& c : SentSince(clickedAt)) n += c.rfind("AD2", 0) == 0 ? 1 : 0;
             dataRequests = n;
             w()->ManuallySetPressure_Click();
         }},
        {[] { return Calibration.RangeCalDone[1]; },
         [&finished, &logFile, exit] {
             finished = true;
             if (TextLogs.SessionLog) logFile = TextLogs.SessionLog->FileName();
             exit();
         }},
        // The run ended at the refusal: nothing more to wait for.
        {[w] { return w() && Has(w()->Text2(), "could not be read"); }, exit},
    });
    Operator(std::move(steps));
    std::string line = "MULTI-POINT-CAL";
    ProcessCmd(line);
    operator_.Stop();
    EXPECT_TRUE(typedOver) << "the data was never taken";
    ASSERT_EQ(dialogs_.shown().size(), 1u);
    EXPECT_EQ(dialogs_.shown()[0].prompt.rfind("Calibration Pressure 1: \"5,03\"", 0), 0u) << dialogs_.shown()[0].prompt;
    EXPECT_TRUE(askedAgain) << "the operator was not asked for the pressure again";
    EXPECT_EQ(dataRequests, std::optional<std::size_t>(1)) << "the first point's data was taken again (or never)";
    EXPECT_TRUE(finished) << "the run did not come to its end";
    // The fit used the pressure typed again.
    const std::string log = ::testing_support::ReadAll(logFile);
    const std::size_t at = log.find(" True Px ");
    ASSERT_NE(at, std::string::npos) << logFile << ":\n" << log;
    const std::string truePx = log.substr(at, log.find('\r', at) - at);
    EXPECT_TRUE(Has(truePx, "5.03000") && Has(truePx, "10.00000")) << truePx;
}

}  // namespace
}  // namespace trelwin::boxnumbers
