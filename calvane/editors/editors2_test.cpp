// The pressure and temperature profile editors, the DUT test definition
// editor and the group test definition editor on a real catalog (SQLite and
// PostgreSQL), driven like a user through the modal seam and scripted
// message and input boxes.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QToolBar>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calvane/editors/CalvaneCommon.h"
#include "calvane/editors/ProfileAndLinkSupport.h"
#include "calvane/editors/RecordEditor.h"
#include "calvane/editors/TestCatalogTables.h"
#include "calvane/editors/editors_test_support.h"
#include "calvane/editors/frmDUTTestDefinition.h"
#include "calvane/editors/frmExcitationTestEditor.h"
#include "calvane/editors/frmGroupTestDefinition.h"
#include "calvane/editors/frmPressureProfile.h"
#include "calvane/editors/frmSelectCalvane.h"
#include "calvane/editors/frmSelectKeyedRecord.h"
#include "calvane/editors/frmTemperatureProfile.h"
#include "calvane/engine/CatalogLoading.h"
#include "calvane/engine/Engine.h"
#include "calvane/engine/TestCatalog.h"
#include "platform/data/test_backends.h"
#include "platform/ui/ui.h"
#include "platform/ui/latin1.h"

namespace {

using automation::Variant;
using calvane::frmDUTTestDefinition;
using calvane::frmGroupTestDefinition;
using calvane::frmPressureProfile;
using calvane::frmTemperatureProfile;
using data::Recordset;

using calvane::testing::EditorsFixture;
using calvane::testing::S;

// What the group holds for its pressure profile until this build has one.
struct StandInProfile : automation::Object {
    // An object without data is enough here: the engine test checks only that the group holds a
    // profile, and the points it steps through are counted by the test's own handler.
    std::string ClassName() const override { return "Calvane.PressureProfile"; }
};
using ui::Q;

// Shared helpers for tests that run once per database backend. A test registers with When what a
// user does in a window before that window opens, and queues message and input box answers before
// the step that raises them, because the boxes open inside the call being tested.
class Editors2 : public EditorsFixture {
protected:
    // The station type picker answers with the one station type.
    void PickStation() {
        // Call this before ClickOK on a row without a station, since the picker opens while OK is
        // being handled. Rows inserted with CalvaneID 1 are saved without it.
        When<calvane::frmSelectCalvane>([](calvane::frmSelectCalvane& p) {
            p.txtCalvaneLabel->setText("Standard Station");
            p.ClickOK();
        });
    }

    // Reads the value back with a query of its own, so a check sees what reached the database and
    // not what the editor's recordset holds. The table comes with its brackets, as in "[Pressure
    // Profile]", while key and column come bare and get theirs here.
    std::string Stored(const std::string& table, const std::string& key, const Variant& id, const std::string& column) {
        Variant v = Cell("SELECT [" + column + "] FROM " + table + " WHERE [" + key + "] = ?", {id});
        // Null becomes the word "Null", so expected values can be plain strings. A column holding
        // the text "Null" would look the same.
        return v.IsNull() ? std::string("Null") : v.ToString();
    }
    // Looks the key up by label, so the tests depend on the unit names and not on the key values
    // the catalog gives them.
    int32_t UnitsKey(const std::string& label) {
        return Cell("SELECT [PressureUnitsID] FROM [Pressure Units] WHERE [Label] = ?", {Variant(label)}).ToLong();
    }
    // Taken before and after a step, this count shows that the step raised no message; LastShown
    // alone could not tell an old message from a new one.
    size_t Shown() { return script_.shown().size(); }

    // Types into a cell of the page shown and leaves it; false when refused.
    template <class W>
    bool Type(W& w, int cell, const std::string& text) {
        // The cell number counts within the page shown, not within the profile. With 20 cells to a
        // page, cell 7 on page 2 is point index 2 * 20 + 7 = 47.
        auto* box = w.Grid().txtCyclePoint[static_cast<size_t>(cell)];
        // Setting the text does not check it; the check and the rewriting of the number happen
        // when the box is left, so both steps are needed to act like a user.
        box->setText(Q(text));
        return w.Leave(box);
    }
};

// ---- The pressure profile editor

struct PointsCase {
    const char* stored;  // nullptr: Null
    // May be empty: the profile is then just opened and saved with OK, which tests loading and
    // saving alone.
    std::function<void(frmPressureProfile&)> edit;
    const char* saved;  // "Null" for Null
    bool told;          // the operator is told that points were not kept
};

// Each case stores a Points text, opens the editor on it, edits it and saves with OK, then
// compares the stored column. Entries that are not numbers are dropped and reported, blank ones
// are closed up silently, and a profile without points is stored as Null.
TEST_P(Editors2, PressureProfilePointsLoadEditAndSave) {
    // Twenty points more than the editor holds: its 5 pages of 20 cells end at point 100, so 101
    // to 120 are lost and the operator must be told.
    std::string hundredTwenty;
    for (int i = 1; i <= 120; ++i) hundredTwenty += (i > 1 ? ";" : "") + std::to_string(i);
    std::string hundred;
    for (int i = 1; i <= 100; ++i) hundred += (i > 1 ? ";" : "") + std::to_string(i);
    // The cases keep bare pointers into the two strings built above, so those must stay alive and
    // unchanged until the loop is done. In the first case "abc" and the blank entry both go,
    // giving "10;20;30"; in the second, clearing the middle cell closes the gap and gives "10;30".
    const PointsCase cases[] = {
        {"10;20;abc;;30", nullptr, "10;20;30", true},
        {"10;20;30", [this](frmPressureProfile& w) { EXPECT_TRUE(Type(w, 1, "")); }, "10;30", false},
        {nullptr,
         [this](frmPressureProfile& w) {
             // Page 2 is the third page, so its first cell is point 2 * 20 + 1 = 41.
             w.Grid().hsbPointsGroup->setValue(2);
             EXPECT_EQ(S(w.Grid().lblCyclePoint[0]->text()), "41)");
             EXPECT_TRUE(Type(w, 7, "7.50"));
             EXPECT_EQ(S(w.Grid().txtCyclePoint[7]->text()), "7.5");
             // PointValues counts from zero over the whole profile: 40 points on the two earlier
             // pages plus cell 7 gives 47. It is the only point set, so the saved text is just
             // "7.5", without separators for the 47 empty points before it.
             EXPECT_DOUBLE_EQ(w.Grid().PointValues[47].ToDouble(), 7.5);
             // Paging away and back fills the same cells with other points in between, so the
             // value can only return if it was kept outside the text boxes.
             w.Grid().hsbPointsGroup->setValue(0);
             w.Grid().hsbPointsGroup->setValue(2);
             EXPECT_EQ(S(w.Grid().txtCyclePoint[7]->text()), "7.5");
         },
         "7.5", false},
        {hundredTwenty.c_str(),
         [](frmPressureProfile& w) {
             // The last page: cell 19 is point 4 * 20 + 19 + 1 = 100, the last one kept.
             w.Grid().hsbPointsGroup->setValue(4);
             EXPECT_EQ(S(w.Grid().lblCyclePoint[19]->text()), "100)");
             EXPECT_EQ(S(w.Grid().txtCyclePoint[19]->text()), "100");
         },
         hundred.c_str(), true},
        {"1;2",
         [this](frmPressureProfile& w) {
             // A cell with only a space counts as empty, just as a cleared one does.
             EXPECT_TRUE(Type(w, 0, " "));
             EXPECT_TRUE(Type(w, 1, ""));
             // The refusal of "abc" shows a message box, so its answer has to be queued before the
             // cell is left.
             script_.answer(ui::Answer::OK);
             EXPECT_FALSE(Type(w, 2, "abc"));
             EXPECT_EQ(LastShown().title, "Non-numeric Data");
             // The refused text is taken out again, so that OK finds no points at all and stores
             // Null.
             EXPECT_TRUE(Type(w, 2, ""));
         },
         "Null", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "Null");
        // The row already has a label and a station, so OK saves without asking for either and the
        // test needs no input box or picker answers.
        Variant id = Insert("[Pressure Profile]", "PressureProfileID", {"Label", "CalvaneID", "Points"},
                            {Variant("P"), Variant(int32_t{1}), c.stored ? Variant(c.stored) : Variant::Null()});
        frmPressureProfile window;
        window.SetRecordset(Row("[Pressure Profile]", "PressureProfileID", id));
        // Taken before ShowModal, so that a message raised while the window loads would show up in
        // the comparison inside the handler.
        const size_t before = Shown();
        // The message about lost points comes up during loading, before the handler runs, so its
        // answer cannot be queued from inside the handler.
        if (c.told) script_.answer(ui::Answer::OK);
        // The handler runs inside ShowModal and must end the window itself, here with ClickOK; the
        // checks after ShowModal then see the finished result.
        When<frmPressureProfile>([&](frmPressureProfile& w) {
            if (c.told) {
                EXPECT_EQ(LastShown().title, "Pressure Profile");
                EXPECT_NE(LastShown().prompt.find("not kept"), std::string::npos);
            } else {
                EXPECT_EQ(Shown(), before);
            }
            if (c.edit) c.edit(w);
            w.ClickOK();
        });
        window.ShowModal();
        EXPECT_FALSE(window.Cancel());
        EXPECT_EQ(Stored("[Pressure Profile]", "PressureProfileID", id, "Points"), c.saved);
    }
    // "abc" was named to the operator.
    EXPECT_NE(script_.shown().front().prompt.find("abc"), std::string::npos);
}

// Follows a new profile from its defaults to the saved row. The defaults are in place when the
// window opens, the unit chosen from the menu stays in the window until OK, and the key can be
// read once the row is saved.
TEST_P(Editors2, PressureProfileNewRowUnitsAndTimes) {
    auto rs = NewRow("[Pressure Profile]");
    frmPressureProfile window;
    window.SetRecordset(rs);
    // A new row has no key before it is saved, yet its creation date is already set at this point.
    EXPECT_FALSE(calvane::CalvaneCommon::Present(window.PressureProfileID()));
    EXPECT_FALSE(rs->Value("DateCreated").IsNull());
    When<frmPressureProfile>([&](frmPressureProfile& w) {
        EXPECT_EQ(S(w.txtSetPointTimeOut->text()), "-1");
        EXPECT_EQ(S(w.txtReferenceTimeOut->text()), "0");
        EXPECT_EQ(S(w.txtHoldTime->text()), "5");
        EXPECT_EQ(S(w.Grid().fraCyclePoints->title()), "Pressure Points (psi)");
        // The default unit is written into the row during loading, not just shown in the title.
        EXPECT_EQ(rs->Value("PressureUnitsID").ToLong(), UnitsKey("psi"));
        EXPECT_TRUE(w.cmdOK->isEnabled());
        EXPECT_EQ(S(w.Grid().lblCyclePoint[19]->text()), "20)");
        // The set-point time-out falls back to no limit without a message.
        w.txtSetPointTimeOut->setText("");
        // No answer is queued here: leaving the emptied box succeeds, puts -1 back and must not
        // raise a message.
        const size_t before = Shown();
        EXPECT_TRUE(w.Leave(w.txtSetPointTimeOut));
        EXPECT_EQ(S(w.txtSetPointTimeOut->text()), "-1");
        EXPECT_EQ(Shown(), before);
        // The hold time has no such fallback: "x" is refused with a message and the box cannot be
        // left until it holds a number again.
        script_.answer(ui::Answer::OK);
        w.txtHoldTime->setText("x");
        EXPECT_FALSE(w.Leave(w.txtHoldTime));
        w.txtHoldTime->setText("12");
        EXPECT_TRUE(w.Leave(w.txtHoldTime));
        // Another unit from the menu: the row changes at OK only.
        w.Grid().UnitsItems()[2]->trigger();
        EXPECT_EQ(S(w.Grid().fraCyclePoints->title()), "Pressure Points (bar)");
        EXPECT_EQ(rs->Value("PressureUnitsID").ToLong(), UnitsKey("psi"));
        // A negative number with an exponent is accepted and stored in plain form: "-3e2" is saved
        // as "-300".
        EXPECT_TRUE(Type(w, 0, "-3e2"));
        // A new row has neither name nor station, so OK asks for both. The two answers must be in
        // place before ClickOK.
        script_.input(std::string("Profile"));
        PickStation();
        w.ClickOK();
    });
    window.ShowModal();
    ASSERT_FALSE(window.Cancel());
    Variant id = window.PressureProfileID();
    ASSERT_TRUE(calvane::CalvaneCommon::Present(id));
    EXPECT_EQ(Stored("[Pressure Profile]", "PressureProfileID", id, "Points"), "-300");
    EXPECT_EQ(Stored("[Pressure Profile]", "PressureProfileID", id, "HoldTime"), "12");
    EXPECT_EQ(Stored("[Pressure Profile]", "PressureProfileID", id, "PressureUnitsID"),
              std::to_string(UnitsKey("bar")));
}

// Checks that a refused OK leaves no trace: the window closes as cancelled, the pending new row is
// given up and the table keeps its row count.
TEST_P(Editors2, RefusedOKThenCloseBoxIsCancel) {
    const int64_t before = Count("[Pressure Profile]");
    auto rs = NewRow("[Pressure Profile]");
    frmPressureProfile window;
    window.SetRecordset(rs);
    When<frmPressureProfile>([&](frmPressureProfile& w) {
        // No value stands for an input box that was cancelled. Without a name OK does not save,
        // and the window stays open for the next call to close.
        script_.input(std::nullopt);
        w.ClickOK();
        w.reject();  // the close box
    });
    window.ShowModal();
    EXPECT_TRUE(window.Cancel());
    // The recordset must have left its new-row state as well; an unchanged row count alone would
    // not show that an edit was still pending.
    EXPECT_EQ(rs->Mode(), data::EditMode::None);
    EXPECT_EQ(Count("[Pressure Profile]"), before);
}

// Two ways to lack a unit. A key that matches no unit is replaced by psi in the edited row, while
// a catalog without units closes the points grid but still leaves OK enabled.
TEST_P(Editors2, PressureUnitsMissingOrEmpty) {
    // 999 is a key without a row in the units table, so the link on this profile leads nowhere.
    Variant id = Insert("[Pressure Profile]", "PressureProfileID", {"Label", "PressureUnitsID", "Points"},
                        {Variant("P"), Variant(int32_t{999}), Variant("1")});
    {
        frmPressureProfile window;
        auto rs = Row("[Pressure Profile]", "PressureProfileID", id);
        window.SetRecordset(rs);
        // Load is called directly, since nothing here needs a modal window or scripted input.
        window.Load();
        EXPECT_EQ(rs->Value("PressureUnitsID").ToLong(), UnitsKey("psi"));
        window.ClickCancel();
        // The replacement by psi was made in the edit in progress only, so Cancel leaves the
        // stored 999 untouched.
        EXPECT_EQ(Stored("[Pressure Profile]", "PressureProfileID", id, "PressureUnitsID"), "999");
    }
    // Runs after the first window is gone and empties the table, so the next window finds no unit
    // to fall back on.
    cn_->Execute("DELETE FROM [Pressure Units]");
    frmPressureProfile window;
    window.SetRecordset(Row("[Pressure Profile]", "PressureProfileID", id));
    window.Load();
    auto& grid = window.Grid();
    EXPECT_EQ(S(grid.fraCyclePoints->title()), "Pressure Points");
    EXPECT_FALSE(grid.fraCyclePoints->isEnabled());
    EXPECT_FALSE(grid.txtCyclePoint[3]->isEnabled());
    EXPECT_EQ(S(grid.txtCyclePoint[3]->toolTip()), "No pressure units are known");
    EXPECT_FALSE(grid.hsbPointsGroup->isEnabled());
    // The menu still has one entry when there are no units, so its size cannot be used to tell
    // whether units exist.
    EXPECT_EQ(grid.UnitsItems().size(), 1u);
    EXPECT_TRUE(window.cmdOK->isEnabled());
    window.ClickCancel();
}

// ---- The temperature profile editor

TEST_P(Editors2, TemperatureProfilePointsAreNormalisedAndClosedUp) {
    // Builds "1:60;2:60;...;120:60", again twenty points more than are kept.
    std::string many;
    for (int i = 1; i <= 120; ++i) many += (i > 1 ? ";" : "") + std::to_string(i) + ":60";
    // A point is a temperature followed by up to three times. An entry with a bad part is dropped
    // whole, as with "20:x", while a fourth time is cut off without a message. Times are saved as
    // whole numbers with halves going to the even one: 7200.5 becomes 7200 and 7201.5 becomes
    // 7202. The last case is cut just before ";101:", which leaves the first 100 points.
    struct Case {
        std::string stored, saved;
        bool told;
    } cases[] = {
        {"10;20:7200;30:7200:3600;40:7200:3600:120", "10;20:7200;30:7200:3600;40:7200:3600:120", false},
        {"10;abc;;20:x;30;", "10;30", true},
        {"025.0:7200.6", "25:7201", false},
        {"1:7200.5;2:7201.5", "1:7200;2:7202", false},
        {"30:1:2:3:4", "30:1:2:3", false},
        {many, many.substr(0, many.find(";101:")), true},
    };
    for (const auto& c : cases) {
        // Shortened because the long case would otherwise print its 120 points with each failure.
        SCOPED_TRACE(c.stored.substr(0, 40));
        Variant id = Insert("[Temperature Profile]", "TemperatureProfileID", {"Label", "CalvaneID", "Points"},
                            {Variant("T"), Variant(int32_t{1}), Variant(c.stored)});
        frmTemperatureProfile window;
        window.SetRecordset(Row("[Temperature Profile]", "TemperatureProfileID", id));
        if (c.told) script_.answer(ui::Answer::OK);
        When<frmTemperatureProfile>([&](frmTemperatureProfile& w) {
            // Loading shows the stored text as it stands. An untouched cell is brought to the
            // normal form when saved, so this one is shown as "025.0:7200.6" and stored as
            // "25:7201".
            if (c.stored == "025.0:7200.6") {
                EXPECT_EQ(S(w.Grid().txtCyclePoint[0]->text()), "025.0:7200.6");
            }
            if (c.told) {
                EXPECT_EQ(LastShown().title, "Temperature Profile");
            }
            w.ClickOK();
        });
        window.ShowModal();
        EXPECT_FALSE(window.Cancel());
        EXPECT_EQ(Stored("[Temperature Profile]", "TemperatureProfileID", id, "Points"), c.saved);
    }
    // The first message comes from the second case, the first one that expects to be told of lost
    // points. It must name the dropped entry in full.
    EXPECT_NE(script_.shown().front().prompt.find("20:x"), std::string::npos);
}

// Walks a new temperature profile through its defaults, cell checks, the hold specification and
// its dependent boxes, then saves it. The second half reopens the saved row with hold
// specifications the list cannot show.
TEST_P(Editors2, TemperatureProfileCellsDefaultsAndHoldSpecification) {
    auto rs = NewRow("[Temperature Profile]");
    frmTemperatureProfile window;
    window.SetRecordset(rs);
    When<frmTemperatureProfile>([&](frmTemperatureProfile& w) {
        // A new temperature profile starts with one point, 25, which is why the saved text at the
        // end begins with it.
        EXPECT_EQ(S(w.Grid().txtCyclePoint[0]->text()), "25");
        EXPECT_EQ(S(w.txtSetPointTimeOut->text()), "-1");
        EXPECT_EQ(S(w.txtReferenceTimeOut->text()), "0");
        EXPECT_EQ(S(w.txtMaximumHoldTime->text()), "3600");
        EXPECT_EQ(S(w.txtMinimumHoldTime->text()), "1800");
        EXPECT_EQ(S(w.txtDwellTime->text()), "60");
        EXPECT_EQ(S(w.cboCheckDUTSpecification->currentText()), "All valid");
        EXPECT_EQ(S(w.txtMaximumDUTReadingsDrift->text()), "0.1");
        EXPECT_EQ(S(w.txtDUTReadingsInterval->text()), "300");
        EXPECT_EQ(w.lstHoldSpecification->currentIndex(), 0);
        // The boxes about the device readings are closed while the first hold specification is
        // chosen and open with the second, as checked further down.
        EXPECT_FALSE(w.cboCheckDUTSpecification->isEnabled());
        EXPECT_FALSE(w.txtDUTReadingsInterval->isEnabled());
        EXPECT_EQ(S(w.Grid().fraCyclePoints->title()), "Temperature Profile (Degrees C)");
        // Points a cell refuses keep the focus without a message.
        const size_t before = Shown();
        // Each text has a bad or empty part: no number, nothing after the colon, nothing between
        // two colons, or a letter as the second time. No answer is queued, since these refusals
        // must stay silent.
        for (const char* bad : {"abc", "30:", "30::60", "30:60:x"}) EXPECT_FALSE(Type(w, 1, bad)) << bad;
        EXPECT_EQ(Shown(), before);
        // Spaces around the colon are allowed. On leaving the cell the temperature loses its
        // needless zeros and the time is rounded, so "025.50 : 7200.4" turns into "25.5:7200".
        EXPECT_TRUE(Type(w, 1, "025.50 : 7200.4"));
        EXPECT_EQ(S(w.Grid().txtCyclePoint[1]->text()), "25.5:7200");
        w.Grid().hsbPointsGroup->setValue(3);
        EXPECT_TRUE(Type(w, 5, "-10.5:7200:3600:120"));
        // Page 3, cell 5 is point index 3 * 20 + 5 = 65, and the value is kept as text with all
        // three times.
        EXPECT_TRUE(w.Grid().PointValues[65].ToString() == "-10.5:7200:3600:120");
        w.lstHoldSpecification->setCurrentIndex(1);
        EXPECT_TRUE(w.cboCheckDUTSpecification->isEnabled());
        EXPECT_TRUE(w.txtMaximumDUTReadingsDrift->isEnabled());
        // The box takes typed text as well as its list entries; "All" is stored just as typed.
        w.cboCheckDUTSpecification->setEditText("All");
        // Unlike the point cells, the time boxes explain a refusal with a message, so an answer
        // has to be ready.
        script_.answer(ui::Answer::OK);
        w.txtDwellTime->setText("abc");
        EXPECT_FALSE(w.Leave(w.txtDwellTime));
        EXPECT_EQ(LastShown().prompt, "Please specify a valid numeric value.");
        w.txtDwellTime->setText("30");
        EXPECT_TRUE(w.Leave(w.txtDwellTime));
        w.Grid().UnitsItems()[1]->trigger();
        EXPECT_EQ(S(w.Grid().fraCyclePoints->title()), "Temperature Profile (Degrees F)");
        script_.input(std::string("Soak"));
        PickStation();
        w.ClickOK();
    });
    window.ShowModal();
    ASSERT_FALSE(window.Cancel());
    Variant id = window.TemperatureProfileID();
    auto stored = [&](const char* column) { return Stored("[Temperature Profile]", "TemperatureProfileID", id, column); };
    // The points were at index 0, 1 and 65. Saving closes the gap, so they are stored as three
    // neighbours in their old order.
    EXPECT_EQ(stored("Points"), "25;25.5:7200;-10.5:7200:3600:120");
    EXPECT_EQ(stored("HoldSpecification"), "1");
    EXPECT_EQ(stored("CheckDUTSpecification"), "All");
    EXPECT_EQ(stored("DwellTime"), "30");
    EXPECT_EQ(stored("TemperatureUnitsID"),
              Cell("SELECT [TemperatureUnitsID] FROM [Temperature Units] WHERE [Label] = 'Degrees F'").ToString());

    // A stored HoldSpecification beyond the list shows and saves as its first entry.
    for (Variant hold : {Variant(int16_t{5}), Variant(int16_t{-1}), Variant::Null()}) {
        // The update has no WHERE and so sets the value on all rows of the table, the one under
        // test among them. It bypasses the editor, which has no list entry for 5 or -1.
        cn_->Execute("UPDATE [Temperature Profile] SET [HoldSpecification] = ?", {hold});
        frmTemperatureProfile again;
        again.SetRecordset(Row("[Temperature Profile]", "TemperatureProfileID", id));
        When<frmTemperatureProfile>([](frmTemperatureProfile& w) {
            // OK is pressed without any change, so the 0 stored afterwards comes from what loading
            // put in the list.
            EXPECT_EQ(w.lstHoldSpecification->currentIndex(), 0);
            w.ClickOK();
        });
        again.ShowModal();
        EXPECT_EQ(stored("HoldSpecification"), "0");
    }
}

// ---- The DUT test definition editor

TEST_P(Editors2, DUTDefaultsEnablingAndValidation) {
    auto rs = NewRow("[DUT Test Definition]");
    frmDUTTestDefinition window;
    window.SetRecordset(rs);
    EXPECT_TRUE(window.DUTTestDefinitionID().IsNull() || window.DUTTestDefinitionID().IsEmpty());
    // Looks up one toolbar button by its key, so the checks below read as a list of what may be
    // pressed.
    auto button = [](frmDUTTestDefinition& w, const char* key) {
        return calvane::ToolbarButton(w.tbrExcitationTest, key)->isEnabled();
    };
    When<frmDUTTestDefinition>([&](frmDUTTestDefinition& w) {
        EXPECT_TRUE(w.chkGroupTakeReadings->isChecked());
        EXPECT_EQ(w.lstReadingsAveragingType->currentIndex(), 0);
        EXPECT_EQ(S(w.txtReadingsSampleCount->text()), "3");
        EXPECT_EQ(S(w.txtMaxDeviation->text()), "0.1");
        EXPECT_EQ(S(w.txtExcitationTest->text()), "(none)");
        // The first averaging type is a single reading, so count and deviation have no use yet and
        // are closed, though their defaults are shown.
        EXPECT_FALSE(w.txtReadingsSampleCount->isEnabled());
        EXPECT_FALSE(w.txtMaxDeviation->isEnabled());
        EXPECT_TRUE(button(w, "New"));
        EXPECT_TRUE(button(w, "Select"));
        // These three act on a linked excitation test, so they stay closed while the link is
        // "(none)". New and Select make a link and are open from the start.
        EXPECT_FALSE(button(w, "Rename"));
        EXPECT_FALSE(button(w, "Open"));
        EXPECT_FALSE(button(w, "Delete"));

        // Timed averaging: relabelled, a count of 0 warns but the choice stands.
        w.txtReadingsSampleCount->setText("0");
        script_.answer(ui::Answer::OK);
        w.lstReadingsAveragingType->setCurrentIndex(2);
        EXPECT_EQ(LastShown().prompt, "Please specify at least one second for timed averaging.");
        EXPECT_EQ(LastShown().title, "Incorrect Timed Averaging");
        EXPECT_EQ(S(w.lblReadingsSampleCount->text()), "Averaging Time (s):");
        EXPECT_TRUE(w.txtReadingsSampleCount->isEnabled());
        // Type 2 averages over seconds and needs at least one; type 3 needs at least two samples.
        // For type 3 the typed 1 is refused and 1.5 is accepted, so the limit is not a plain
        // comparison of the typed number with 2.
        struct Limit {
            int type;
            const char* count;
            const char* refusal;  // nullptr: accepted
        } limits[] = {{2, "1", nullptr},
                      {2, "0.5", "You must specify at least one second for averaging."},
                      {3, "1", "You must specify at least two samples for averaging."},
                      {3, "1.5", nullptr},
                      {1, "abc", "Please specify a valid numeric value."}};
        for (const auto& l : limits) {
            SCOPED_TRACE(l.count);
            // A valid count goes in before the type is switched. Otherwise the text left from the
            // previous case could raise the warning of the type change, for which no answer is
            // queued.
            w.txtReadingsSampleCount->setText("5");
            w.lstReadingsAveragingType->setCurrentIndex(l.type);
            w.txtReadingsSampleCount->setText(l.count);
            if (l.refusal) script_.answer(ui::Answer::OK);
            // Leaving the box must succeed exactly when the case has no refusal text.
            EXPECT_EQ(w.Leave(w.txtReadingsSampleCount), l.refusal == nullptr);
            if (l.refusal) {
                EXPECT_EQ(LastShown().prompt, l.refusal);
            }
        }
        // The last case left "abc" in the box and type 1 selected, so a valid count is needed
        // before going on; this 4 and that 1 are the values looked for in the stored row.
        w.txtReadingsSampleCount->setText("4");
        EXPECT_TRUE(w.Leave(w.txtReadingsSampleCount));
        // The sign is dropped on leaving the box: -0.25 becomes 0.25.
        w.txtMaxDeviation->setText("-0.25");
        EXPECT_TRUE(w.Leave(w.txtMaxDeviation));
        EXPECT_EQ(S(w.txtMaxDeviation->text()), "0.25");

        // Without data acquisition everything else closes, values kept.
        w.chkGroupTakeReadings->click();
        EXPECT_FALSE(w.lstReadingsAveragingType->isEnabled());
        EXPECT_FALSE(w.txtMaxDeviation->isEnabled());
        EXPECT_FALSE(button(w, "New"));
        script_.input(std::string("DUT"));
        PickStation();
        w.ClickOK();
    });
    window.ShowModal();
    ASSERT_FALSE(window.Cancel());
    Variant id = window.DUTTestDefinitionID();
    auto stored = [&](const char* column) { return Stored("[DUT Test Definition]", "DUTTestDefinitionID", id, column); };
    EXPECT_EQ(stored("ReadingsAveragingType"), "1");
    EXPECT_EQ(stored("ReadingsSampleCount"), "4");
    EXPECT_EQ(stored("MaxDeviation"), "0.25");
    // The stored text is turned back into a truth value, so the check does not depend on how a
    // backend writes false.
    EXPECT_FALSE(Variant(stored("TakeReadings")).ToBoolean());
    EXPECT_EQ(stored("ExcitationTestID"), "Null");

    // A stored type out of range shows and saves as a single reading.
    for (Variant type : {Variant(int16_t{7}), Variant(int16_t{-1}), Variant::Null()}) {
        // This too has no WHERE and sets the type on all rows. Out-of-range values and Null must
        // all come back as type 0, and be stored so after a plain OK.
        cn_->Execute("UPDATE [DUT Test Definition] SET [ReadingsAveragingType] = ?", {type});
        frmDUTTestDefinition again;
        again.SetRecordset(Row("[DUT Test Definition]", "DUTTestDefinitionID", id));
        When<frmDUTTestDefinition>([](frmDUTTestDefinition& w) {
            EXPECT_EQ(w.lstReadingsAveragingType->currentIndex(), 0);
            w.ClickOK();
        });
        again.ShowModal();
        EXPECT_EQ(stored("ReadingsAveragingType"), "0");
    }
}

// Follows the excitation link of one DUT test definition through three windows. Links that are
// given up are collected and examined at OK, where the operator is asked about a test only if no
// definition refers to it any more.
TEST_P(Editors2, DUTExcitationLinksAndOrphans) {
    auto excitation = [&](const char* label) {
        return Insert("[Excitation Test]", "ExcitationTestID", {"Label", "CalvaneID"},
                      {Variant(label), Variant(int32_t{1})});
    };
    // The order matters: the picker lists its rows by key, so Shared is row 0, Alone is row 1 and
    // Other is row 2 in the clicks below.
    Variant shared = excitation("Shared"), alone = excitation("Alone"), other = excitation("Other");
    // This group keeps a reference to "Shared", so that test is still in use after the DUT test
    // definition lets go of it.
    Insert("[Group Test Definition]", "GroupTestDefinitionID", {"Label", "ExcitationTestID"},
           {Variant("G"), shared});
    Variant dut = Insert("[DUT Test Definition]", "DUTTestDefinitionID", {"Label", "CalvaneID", "ExcitationTestID"},
                         {Variant("D"), Variant(int32_t{1}), shared});
    // Sends the key straight to the box, without needing it to have the focus. sendEvent handles
    // the event before it returns and does not take it over, so a local event object is fine.
    auto deleteKey = [](QLineEdit* box) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        QApplication::sendEvent(box, &press);
    };

    // Delete key on a link still referenced elsewhere: queued, but no question.
    {
        frmDUTTestDefinition window;
        window.SetRecordset(Row("[DUT Test Definition]", "DUTTestDefinitionID", dut));
        When<frmDUTTestDefinition>([&](frmDUTTestDefinition& w) {
            EXPECT_EQ(S(w.txtExcitationTest->text()), "Shared");
            EXPECT_TRUE(calvane::ToolbarButton(w.tbrExcitationTest, "Open")->isEnabled());
            deleteKey(w.txtExcitationTest);
            // The second press finds the link already empty and must not queue anything, so the
            // count stays at 1.
            deleteKey(w.txtExcitationTest);
            EXPECT_EQ(S(w.txtExcitationTest->text()), "(none)");
            EXPECT_EQ(w.UnlinkedExcitationTests().Count(), 1u);
            // Select "Alone" from the picker (its rows in key order).
            When<calvane::frmSelectKeyedRecord>([](calvane::frmSelectKeyedRecord& p) {
                p.ClickRow(1);
                p.ClickSelect();
            });
            w.ClickExcitationButton("Select");
            EXPECT_EQ(S(w.txtExcitationTest->text()), "Alone");
            w.ClickOK();
        });
        // Counted before the window opens, so that a question raised at any point up to OK would
        // be noticed.
        const size_t before = Shown();
        window.ShowModal();
        EXPECT_FALSE(window.Cancel());
        EXPECT_EQ(Shown(), before);  // "Shared" is still a group's
        EXPECT_EQ(Stored("[DUT Test Definition]", "DUTTestDefinitionID", dut, "ExcitationTestID"), alone.ToString());
    }
    // Replacing through Select queues the replaced test: unreferenced, it is
    // offered for deletion (Yes deletes it).
    {
        frmDUTTestDefinition window;
        window.SetRecordset(Row("[DUT Test Definition]", "DUTTestDefinitionID", dut));
        When<frmDUTTestDefinition>([&](frmDUTTestDefinition& w) {
            When<calvane::frmSelectKeyedRecord>([](calvane::frmSelectKeyedRecord& p) {
                // Row 2 is "Other". All three tests still exist here, as the first window deleted
                // none, so the row numbers are unchanged.
                p.ClickRow(2);
                p.ClickSelect();
            });
            w.ClickExcitationButton("Select");
            EXPECT_EQ(w.LinkedExcitationTest().ToString(), other.ToString());
            // The question comes during OK and not at the time of the replacement, so its answer
            // is queued just before ClickOK and the message is read just after it.
            script_.answer(ui::Answer::Yes);
            w.ClickOK();
            EXPECT_EQ(LastShown().title, "Orphaned Excitation Test");
            EXPECT_EQ(LastShown().prompt,
                      "Excitation test [Alone] is no longer referenced by any test definition.\r\n"
                      "Do you wish to delete this excitation test?");
        });
        window.ShowModal();
        EXPECT_EQ(Cell("SELECT COUNT(*) FROM [Excitation Test] WHERE [ExcitationTestID] = ?", {alone}).ToLong(), 0);
    }
    // New then Cancel keeps the excitation test the operator made.
    {
        const int64_t before = Count("[Excitation Test]");
        frmDUTTestDefinition window;
        window.SetRecordset(Row("[DUT Test Definition]", "DUTTestDefinitionID", dut));
        When<frmDUTTestDefinition>([&](frmDUTTestDefinition& w) {
            // New opens this editor from within the DUT window, so its handler has to be
            // registered before the button is clicked.
            When<calvane::frmExcitationTestEditor>([this](calvane::frmExcitationTestEditor& e) {
                for (auto* box : {e.txtExcitationOutput, e.txtExcitationToleranceLimit}) {
                    box->setText("1");
                    // An ASSERT inside a handler leaves that handler only; the test goes on after
                    // it.
                    ASSERT_TRUE(e.Leave(box));
                }
                script_.input(std::string("Made here"));
                e.ClickOK();
            });
            w.ClickExcitationButton("New");
            EXPECT_EQ(S(w.txtExcitationTest->text()), "Made here");
            EXPECT_EQ(Count("[Excitation Test]"), before + 1);
            w.ClickCancel();
        });
        window.ShowModal();
        EXPECT_TRUE(window.Cancel());
        // The new excitation test was saved by its own editor, so cancelling the outer window
        // takes back the link but not the record.
        EXPECT_EQ(Count("[Excitation Test]"), before + 1);
        EXPECT_EQ(Cell("SELECT COUNT(*) FROM [Excitation Test] WHERE [Label] = ?", {Variant("Made here")}).ToLong(), 1);
        EXPECT_EQ(Stored("[DUT Test Definition]", "DUTTestDefinitionID", dut, "ExcitationTestID"), other.ToString());
    }
}

// ---- The group test definition editor

TEST_P(Editors2, GroupNewRowUnitsAndRange) {
    const int32_t psi = UnitsKey("psi"), span = UnitsKey("% Span"), bar = UnitsKey("bar");
    auto rs = NewRow("[Group Test Definition]");
    // The window is made by name and handled through its general type, yet the handler for
    // frmGroupTestDefinition still applies to it.
    auto window = calvane::CreateEditorWindow("frmGroupTestDefinition");
    ASSERT_TRUE(window);
    window->SetRecordset(rs);
    When<frmGroupTestDefinition>([&](frmGroupTestDefinition& w) {
        EXPECT_EQ(S(w.lblPressureMinimumUnits->text()), "psi");
        EXPECT_EQ(S(w.lblPressureMaximumUnits->text()), "psi");
        EXPECT_EQ(rs->Value("PressureUnitsID").ToLong(), psi);
        ASSERT_EQ(w.UnitsItems().size(), 3u);  // the engineering units only
        for (auto i : {frmGroupTestDefinition::Excitation, frmGroupTestDefinition::DUT}) {
            EXPECT_EQ(S(w.LinkAt(i).link.text->text()), "(none)");
            EXPECT_TRUE(calvane::ToolbarButton(w.LinkAt(i).toolbar, "Select")->isEnabled());
            // Copy needs a linked record to copy, whereas Select can be used on an empty link.
            EXPECT_FALSE(calvane::ToolbarButton(w.LinkAt(i).toolbar, "Copy")->isEnabled());
        }
        EXPECT_FALSE(w.cmdOK->isEnabled());
        w.txtPressureMinimum->setText("50");
        EXPECT_TRUE(w.Leave(w.txtPressureMinimum));
        // One pressure is not enough: OK stays closed until the maximum has a valid value too.
        EXPECT_FALSE(w.cmdOK->isEnabled());
        w.txtPressureMaximum->setText("");
        script_.answer(ui::Answer::OK);
        EXPECT_FALSE(w.Leave(w.txtPressureMaximum));
        // 10 is below the minimum of 50, but each box checks only its own number. The box can be
        // left and OK opens; the range itself is tested when OK is pressed.
        w.txtPressureMaximum->setText("10");
        EXPECT_TRUE(w.Leave(w.txtPressureMaximum));
        EXPECT_TRUE(w.cmdOK->isEnabled());
        // A minimum above the maximum is refused before anything is asked.
        script_.answer(ui::Answer::OK);
        // Neither a name nor a station is scripted yet, so the range check has to stop OK before
        // those are asked for.
        w.ClickOK();
        EXPECT_EQ(LastShown().title, "Pressure Range");
        // The window still counts as cancelled after the refused OK and stays open, so the maximum
        // can be corrected and OK pressed again.
        EXPECT_TRUE(w.Cancel());
        w.txtPressureMaximum->setText("100");
        EXPECT_TRUE(w.Leave(w.txtPressureMaximum));
        w.UnitsItems()[2]->trigger();
        EXPECT_EQ(S(w.lblPressureMaximumUnits->text()), "bar");
        w.txtDescription->setPlainText("Two\nlines");
        script_.input(std::string("Group"));
        PickStation();
        w.ClickOK();
    });
    window->ShowModal();
    ASSERT_FALSE(window->Cancel());
    Variant id = window->Key();
    auto stored = [&](const char* column) {
        return Stored("[Group Test Definition]", "GroupTestDefinitionID", id, column);
    };
    EXPECT_EQ(stored("PressureUnitsID"), std::to_string(bar));
    EXPECT_EQ(stored("MinimumPressure"), "50");
    // The line break must come back as a single "\n" from the database.
    EXPECT_EQ(stored("Description"), "Two\nlines");
    EXPECT_EQ(stored("LeakTestID"), "Null");

    // Percentage units are replaced by the first engineering unit.
    cn_->Execute("UPDATE [Group Test Definition] SET [PressureUnitsID] = ?", {Variant(span)});
    auto again = calvane::CreateEditorWindow("frmGroupTestDefinition");
    again->SetRecordset(Row("[Group Test Definition]", "GroupTestDefinitionID", id));
    When<frmGroupTestDefinition>([](frmGroupTestDefinition& w) {
        EXPECT_EQ(S(w.lblPressureMinimumUnits->text()), "psi");
        // Nothing is edited here; a plain OK is enough to store psi in place of the percentage
        // unit.
        w.ClickOK();
    });
    again->ShowModal();
    EXPECT_EQ(stored("PressureUnitsID"), std::to_string(psi));
}

// Follows the leak test link of one group through four windows, each starting from what the one
// before has stored. Of the ways to give up a link, only Delete leads to a question at OK; Select
// and Copy leave the replaced record in place silently.
TEST_P(Editors2, GroupLinksCopiesAndOrphanQuestions) {
    auto leak = [&](const char* label) {
        return Insert("[Leak Test]", "LeakTestID", {"Label", "CalvaneID"}, {Variant(label), Variant(int32_t{1})});
    };
    Variant first = leak("First"), second = leak("Second");
    // The group links to "First" and to DUT test definition 4242, which does not exist, so loading
    // has one good link and one that leads nowhere.
    Variant group = Insert("[Group Test Definition]", "GroupTestDefinitionID",
                           {"Label", "CalvaneID", "PressureUnitsID", "MinimumPressure", "MaximumPressure", "LeakTestID",
                            "DUTTestDefinitionID"},
                           {Variant("G"), Variant(int32_t{1}), Variant(UnitsKey("psi")), Variant(0.0), Variant(10.0),
                            first, Variant(int32_t{4242})});
    // Opens a fresh window on the stored group, runs the given steps in it and returns whether it
    // ended as cancelled. No window state carries over between calls, just what reached the
    // database.
    auto open = [&](std::function<void(frmGroupTestDefinition&)> act) {
        frmGroupTestDefinition window;
        window.SetRecordset(Row("[Group Test Definition]", "GroupTestDefinitionID", group));
        When<frmGroupTestDefinition>(act);
        window.ShowModal();
        return window.Cancel();
    };
    const auto L = frmGroupTestDefinition::Leak;
    auto stored = [&](const char* column) {
        return Stored("[Group Test Definition]", "GroupTestDefinitionID", group, column);
    };

    // A dangling DUT link is dropped (after "Test Not Found"); Select
    // replacing the leak test asks nothing at OK.
    script_.answer(ui::Answer::OK);
    EXPECT_FALSE(open([&](frmGroupTestDefinition& w) {
        EXPECT_EQ(LastShown().title, "No Test Found");  // no DUT test definition at all
        EXPECT_EQ(S(w.txtDUTTestDefinition->text()), "(none)");
        EXPECT_EQ(S(w.txtLeakTest->text()), "First");
        When<calvane::frmSelectKeyedRecord>([](calvane::frmSelectKeyedRecord& p) {
            // Row 1 is "Second", as the two leak tests were inserted in that order and the picker
            // sorts by key.
            p.ClickRow(1);
            p.ClickSelect();
        });
        w.ClickLinkButton(L, "Select");
        const size_t before = Shown();
        w.ClickOK();
        // "First" now has no group referring to it, yet no question may appear. The DUT editor
        // behaves differently: there a test replaced through Select is offered for deletion.
        EXPECT_EQ(Shown(), before);
    }));
    EXPECT_EQ(stored("LeakTestID"), second.ToString());
    EXPECT_EQ(stored("DUTTestDefinitionID"), "Null");
    EXPECT_EQ(Count("[Leak Test]"), 2);

    // Copy writes the copy's key into the row at once; Cancel then keeps the
    // copy without asking and leaves the group as it was.
    EXPECT_TRUE(open([&](frmGroupTestDefinition& w) {
        w.ClickLinkButton(L, "Copy");
        EXPECT_EQ(S(w.txtLeakTest->text()), "Copy of Second");
        // The copy's key is already in the row being edited, before OK. The stored row is
        // unchanged until then, which is why Cancel still leaves the link at "Second".
        EXPECT_EQ(w.Recordset()->Value("LeakTestID").ToString(), w.LinkAt(L).link.key.ToString());
        const size_t before = Shown();
        w.ClickCancel();
        EXPECT_EQ(Shown(), before);
    }));
    EXPECT_EQ(stored("LeakTestID"), second.ToString());
    // First, Second and the copy: Cancel does not remove a record that Copy has made.
    EXPECT_EQ(Count("[Leak Test]"), 3);
    EXPECT_EQ(Cell("SELECT COUNT(*) FROM [Leak Test] WHERE [Label] = 'Copy of Second'").ToLong(), 1);

    // Copy then OK links the copy and asks nothing about the record it replaced.
    EXPECT_FALSE(open([&](frmGroupTestDefinition& w) {
        // The group still links to "Second", so this makes another record with the label "Copy of
        // Second". From here on the label names two records, and the checks go by key.
        w.ClickLinkButton(L, "Copy");
        const size_t before = Shown();
        w.ClickOK();
        EXPECT_EQ(Shown(), before);
    }));
    // The key is needed later to see that Delete removes this very copy and not the one with the
    // same label.
    const Variant copy = Cell("SELECT [LeakTestID] FROM [Group Test Definition] WHERE [GroupTestDefinitionID] = ?",
                              {group});
    EXPECT_NE(copy.ToString(), second.ToString());
    EXPECT_EQ(Count("[Leak Test]"), 4);

    // Delete (button or key) asks at OK, once; Yes deletes the record.
    EXPECT_FALSE(open([&](frmGroupTestDefinition& w) {
        w.ClickLinkButton(L, "Delete");
        EXPECT_EQ(S(w.txtLeakTest->text()), "(none)");
        EXPECT_FALSE(calvane::ToolbarButton(w.LinkAt(L).toolbar, "Rename")->isEnabled());
        EXPECT_TRUE(calvane::ToolbarButton(w.LinkAt(L).toolbar, "New")->isEnabled());
        // The link is already empty, so the key must not queue the record a second time; the
        // single Yes below has to cover OK.
        w.PressDeleteKey(L);
        // Queued after the deletion steps, since those only empty the link and the question
        // follows at OK.
        script_.answer(ui::Answer::Yes);
        w.ClickOK();
        EXPECT_EQ(LastShown().prompt,
                  "Leak test [Copy of Second] is no longer referenced by any test definition.\r\n"
                  "Do you wish to delete this leak test?");
    }));
    EXPECT_EQ(stored("LeakTestID"), "Null");
    EXPECT_EQ(Cell("SELECT COUNT(*) FROM [Leak Test] WHERE [LeakTestID] = ?", {copy}).ToLong(), 0);
    // Four leak tests less the deleted copy leaves three.
    EXPECT_EQ(Count("[Leak Test]"), 3);
}

// A group made in the editors loads and runs in the engine.
TEST_P(Editors2, GroupMadeHereLoadsAndRuns) {
    auto rs = NewRow("[Group Test Definition]");
    // The station is set on the row beforehand, so OK asks for a name only and no picker has to be
    // answered.
    rs->SetValue("CalvaneID", Variant(int32_t{1}));
    frmGroupTestDefinition window;
    window.SetRecordset(rs);
    When<frmGroupTestDefinition>([&](frmGroupTestDefinition& w) {
        w.txtPressureMinimum->setText("0");
        ASSERT_TRUE(w.Leave(w.txtPressureMinimum));
        w.txtPressureMaximum->setText("100");
        ASSERT_TRUE(w.Leave(w.txtPressureMaximum));
        // Registered before New is clicked, because the editor opens and closes within that click.
        // The name it asks for is queued inside the handler, so it is used up before the next one
        // is needed.
        When<calvane::frmExcitationTestEditor>([this](calvane::frmExcitationTestEditor& e) {
            for (auto* box : {e.txtExcitationOutput, e.txtExcitationToleranceLimit}) {
                box->setText("5");
                ASSERT_TRUE(e.Leave(box));
            }
            script_.input(std::string("Excitation"));
            e.ClickOK();
        });
        w.ClickLinkButton(frmGroupTestDefinition::Excitation, "New");
        When<frmPressureProfile>([this](frmPressureProfile& p) {
            EXPECT_TRUE(Type(p, 0, "10"));
            EXPECT_TRUE(Type(p, 1, "20.5"));
            EXPECT_TRUE(Type(p, 2, "30"));
            script_.input(std::string("Profile"));
            p.ClickOK();
        });
        w.ClickLinkButton(frmGroupTestDefinition::PressureProfile, "New");
        EXPECT_EQ(S(w.txtPressureProfile->text()), "Profile");
        // This name is for the group itself; the names for the excitation test and the profile
        // were used by their own editors.
        script_.input(std::string("Made here"));
        w.ClickOK();
    });
    window.ShowModal();
    ASSERT_FALSE(window.Cancel());
    const Variant profileKey =
        Cell("SELECT [PressureProfileID] FROM [Group Test Definition] WHERE [GroupTestDefinitionID] = ?",
             {window.Key()});
    // Reads the stored text back into numbers. The count of these points decides below how many
    // times the run goes on.
    const auto points = calvane::ReadPressurePoints(
        Cell("SELECT [Points] FROM [Pressure Profile] WHERE [PressureProfileID] = ?", {profileKey}));
    ASSERT_EQ(points, (std::vector<double>{10, 20.5, 30}));

    // Until this build has its own pressure profile class, a stand-in loads
    // the profile's row.
    const bool standIn = !calvane::NewCatalogObject("PressureProfile");
    if (standIn)
        calvane::SetPressureProfileLoader([](int32_t key, const std::shared_ptr<calvane::GroupTestDefinition>&,
                                             const std::shared_ptr<calvane::RecordSource>& source,
                                             const std::shared_ptr<data::Connection>& connection)
                                              -> std::shared_ptr<automation::Object> {
            // The row is still looked up by the key the group holds, so a broken link gives no
            // profile and is not hidden by the substitute.
            auto row = source->OpenTestRecord(connection, "[Pressure Profile]", "PressureProfileID", key, true);
            return row ? std::make_shared<StandInProfile>() : nullptr;
        });
    auto catalog = std::make_shared<calvane::Specifications>();
    auto group = std::dynamic_pointer_cast<calvane::GroupTestDefinition>(
        catalog->LoadGroupTestDefinition(window.Key().ToLong(), cn_));
    // Cleared before the next ASSERT, since a failed one would leave the test and the loader would
    // stay set for later tests.
    if (standIn) calvane::SetPressureProfileLoader(nullptr);
    ASSERT_TRUE(group);
    EXPECT_EQ(group->Label(), "Made here");
    EXPECT_DOUBLE_EQ(group->MaximumPressure(), 100.0);
    ASSERT_TRUE(group->Excitation());
    ASSERT_TRUE(group->PressureProfile());

    std::vector<std::string> steps;
    size_t point = 0;
    // Makes a handler that records its name and reports success with 0. The name is copied into
    // the handler, while the list of steps is shared by all of them.
    auto ok = [&](const char* name) { return [&steps, name](int32_t& r) { steps.push_back(name), r = 0; }; };
    auto s1 = group->PerformExcitationTest.Connect(ok("excitation"));
    auto s2 = group->PerformPressureProfileSetFirstPoint.Connect(ok("first"));
    auto s3 = group->PerformDataAcquisition.Connect(ok("acquire"));
    auto s4 = group->PerformPressureProfileSetPointComplete.Connect(ok("complete"));
    auto s5 = group->PerformPressureProfileSetNextPoint.Connect([&](int32_t& r) {
        steps.push_back("next");
        // The counter goes up before the comparison. With three points the calls compare 1, 2 and
        // 3 with 3, so the first two go on and the third reports that there are no more points.
        r = ++point < points.size() ? calvane::RESULT_OK : calvane::RESULT_NO_FURTHER_POINT;
    });
    // Running out of points is the normal end of the profile, so Execute still returns RESULT_OK.
    EXPECT_EQ(group->Execute(), calvane::RESULT_OK);
    // The excitation and the first point come once. Then acquire, complete and next repeat for
    // each of the three points, which gives 2 + 3 * 3 = 11 steps, the last being the "next" that
    // finds no further point.
    EXPECT_EQ(steps, (std::vector<std::string>{"excitation", "first", "acquire", "complete", "next", "acquire",
                                               "complete", "next", "acquire", "complete", "next"}));
}

// The TEST_P tests above need this to be run at all; it sets the suite up for both database
// backends.
DATA_ON_BOTH_BACKENDS(Editors2);

}  // namespace
