// The record editors, the pickers and the copy method dialog on a real
// catalog (SQLite and PostgreSQL), driven like a user through the modal seam
// and scripted message and input boxes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calvane/editors/CalvaneCommon.h"
#include "calvane/editors/RecordEditor.h"
#include "calvane/editors/RecordLinks.h"
#include "calvane/editors/SaveChecks.h"
#include "calvane/editors/TestCatalogTables.h"
#include "calvane/editors/editors_test_support.h"
#include "calvane/editors/frmCopyMethod.h"
#include "calvane/editors/frmExcitationTestEditor.h"
#include "calvane/editors/frmLeakTestEditor.h"
#include "calvane/engine/LeakTest.h"
#include "calvane/editors/frmSelectCalvane.h"
#include "calvane/editors/frmSelectKeyedRecord.h"
#include "calvane/editors/frmTempRefTestEditor.h"
#include "calvane/engine/TestCatalog.h"
#include "platform/data/test_backends.h"
#include "platform/ui/ui.h"
#include "testing/active_window.h"

namespace {

using automation::Variant;
using calvane::RecordEditor;
using data::Recordset;

using calvane::testing::EditorsFixture;
using calvane::testing::S;

// Each TEST_P below runs against the catalogs that the instantiation on the last line supplies.
// The helpers not defined here (Insert, Row, NewRow, Cell, Count, When, LastShown) and the members
// cn_ and script_ come from the base fixture.
class Editors : public EditorsFixture {
protected:
    // Returns the smallest key in the table, which the tests use as the expected default units or
    // station. The table must hold at least one row, because MIN over no rows is Null. Both names
    // are joined into the statement as text: the table is passed with its brackets, the key
    // without.
    int32_t FirstKey(const std::string& table, const std::string& key) {
        return Cell("SELECT MIN([" + key + "]) FROM " + table).ToLong();
    }
};

// ---- The keyed record picker

TEST_P(Editors, KeyedPickerFiltersByStationAndKeepsTheClickedRow) {
    // Three rows cover the three states of a station link: station 1, which exists; station 99,
    // which has no row in [Test Station]; and no station at all. With the picker set to station 1,
    // only A may pass the filter.
    Variant a = Insert("[Leak Test]", "LeakTestID", {"Label", "CalvaneID"}, {Variant("A"), Variant(int32_t{1})});
    Insert("[Leak Test]", "LeakTestID", {"Label", "CalvaneID"}, {Variant("B"), Variant(int32_t{99})});
    Insert("[Leak Test]", "LeakTestID", {"Label"}, {Variant("C")});
    // Fills the picker's properties first and calls Load last, since Load builds the list and the
    // filter buttons from them. The second column is a parameter so that a table without
    // DateCreated can be shown too.
    auto setUp = [&](calvane::frmSelectKeyedRecord& p, const std::string& table, const std::string& key,
                     const Variant& station, const char* second = "DateCreated") {
        automation::Array captions, fields;
        captions.items = {Variant("Label"), Variant(second)};
        fields.items = {Variant("Label"), Variant(second)};
        p.IDField = key;
        p.ColumnCaptions = Variant(captions);
        p.ColumnFields = Variant(fields);
        p.CalvaneType = station;
        p.DataSource = table;
        p.Options = 2;
        p.ActiveConnection = cn_;
        p.Load();
    };
    {
        calvane::frmSelectKeyedRecord p;
        setUp(p, "[Leak Test]", "LeakTestID", Variant(int32_t{1}));
        EXPECT_TRUE(p.optFilterRecords[0]->isChecked());
        ASSERT_EQ(p.lvwRecords->topLevelItemCount(), 1);
        // The captions passed in were Label and DateCreated, yet column 1 is the station. The
        // picker puts that column in right after the first one when the table has a CalvaneID, so
        // later columns move up by one.
        EXPECT_EQ(S(p.lvwRecords->headerItem()->text(1)), "Test Station");
        EXPECT_EQ(S(p.lvwRecords->topLevelItem(0)->text(1)), "Standard Station");
        EXPECT_EQ(p.lvwRecords->editTriggers(), QAbstractItemView::NoEditTriggers);
        EXPECT_FALSE(p.cmdSelect->isEnabled());
        // Option 1 turns the station filter off, so B and C join A. A key with no station row
        // shows as its number plus "not found", here 99, while a Null key shows as "Invalid key".
        p.ClickFilter(1);
        ASSERT_EQ(p.lvwRecords->topLevelItemCount(), 3);
        EXPECT_EQ(S(p.lvwRecords->topLevelItem(1)->text(1)), "99 not found");
        EXPECT_EQ(S(p.lvwRecords->topLevelItem(2)->text(1)), "Invalid key");
        // A station type added meanwhile shows by its label after a refill.
        cn_->Execute(calvane::kInsertTestStation, {Variant("Late Bench")});
        // LastIdentity is read while the arguments are built, before the UPDATE runs, so it is the
        // key of the station just inserted. Row B now points to that station instead of 99.
        cn_->Execute("UPDATE [Leak Test] SET [CalvaneID] = ? WHERE [Label] = 'B'", {cn_->LastIdentity()});
        p.ClickRefresh();
        // The row is looked up by its label rather than by position, so the check holds whatever
        // order the refill gives.
        auto rows = p.lvwRecords->findItems("B", Qt::MatchExactly, 0);
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(S(rows[0]->text(1)), "Late Bench");
        // The click stores A's key in the picker, and the refill then removes the current item
        // from the list. Select must still return the stored key, so the choice may not be read
        // back from the highlighted row.
        p.ClickRow(0);
        p.ClickRefresh();
        EXPECT_EQ(p.lvwRecords->currentItem(), nullptr);
        p.ClickSelect();
        EXPECT_FALSE(p.Cancel());
        EXPECT_FALSE(p.AddNew());
        EXPECT_EQ(p.SelectedID.ToString(), a.ToString());
    }
    {
        // Null station type: the matching option is off; a table without
        // CalvaneID: no station column.
        calvane::frmSelectKeyedRecord p;
        // Station 1 is passed here as well, but [Pressure Units] has no CalvaneID to compare it
        // with. The filter falls back to showing everything, the column count stays at the two
        // captions, and the five rows that the catalog starts with are listed.
        setUp(p, "[Pressure Units]", "PressureUnitsID", Variant(int32_t{1}), "Key");
        EXPECT_FALSE(p.optFilterRecords[0]->isEnabled());
        EXPECT_TRUE(p.optFilterRecords[1]->isChecked());
        EXPECT_EQ(p.lvwRecords->columnCount(), 2);
        EXPECT_EQ(p.lvwRecords->topLevelItemCount(), 5);
        calvane::frmSelectKeyedRecord q;
        // The table does have a CalvaneID this time, but the station asked for is Null, so there
        // is nothing to match and the three rows show unfiltered.
        setUp(q, "[Leak Test]", "LeakTestID", Variant::Null());
        EXPECT_FALSE(q.optFilterRecords[0]->isEnabled());
        EXPECT_EQ(q.lvwRecords->topLevelItemCount(), 3);
        q.reject();  // the close box
        EXPECT_TRUE(q.Cancel());
        EXPECT_TRUE(q.SelectedID.IsNull());
    }
}

TEST_P(Editors, SpecificationsPicksThroughTheInstalledWindows) {
    auto catalog = std::make_shared<calvane::Specifications>();
    Variant a = Insert("[Excitation Test]", "ExcitationTestID", {"Label"}, {Variant("A")});
    // A window's script has to be registered before the call that opens the window, because that
    // call does not return until the window has closed. The script then runs while the window is
    // up.
    When<calvane::frmSelectKeyedRecord>([](calvane::frmSelectKeyedRecord& p) {
        ASSERT_EQ(p.lvwRecords->topLevelItemCount(), 1);
        p.ClickRow(0);
        p.ClickSelect();
    });
    // The caller gets a recordset, not a key: the picker's SelectedID is turned into the matching
    // row before the call returns.
    auto rs = catalog->OpenExcitationTestRecord(cn_);
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->Value("ExcitationTestID").ToLong(), a.ToLong());

    // Option 1 is the answer "not a deep copy". The hook must return an optional that holds false,
    // which differs from the empty optional that stands for a cancelled dialog.
    When<calvane::frmCopyMethod>([](calvane::frmCopyMethod& d) {
        d.ClickOption(1);
        d.ClickOK();
    });
    EXPECT_EQ(calvane::SpecificationsHooks().copyMethod(), std::optional<bool>(false));
}

// ---- The station type picker and the copy method dialog

TEST_P(Editors, StationPickerMatchesExistingNamesAndInsertsNewOnes) {
    // Runs the picker once without showing it: a new window, the typed name, then OK. It returns
    // the pair of Cancel() and the resulting key, so that the callers can unpack both.
    auto pick = [&](const std::string& typed) {
        calvane::frmSelectCalvane p;
        p.SetActiveConnection(cn_);
        p.Load();
        p.txtCalvaneLabel->setText(QString::fromLatin1(typed.c_str()));
        p.ClickOK();
        return std::make_pair(p.Cancel(), p.CalvaneID());
    };
    const int32_t standard = FirstKey("[Test Station]", "CalvaneID");
    // The match ignores case and blanks at either end, so "  standard STATION " gives the key of
    // "Standard Station". The row count after the loop proves that neither spelling added a
    // station.
    for (const char* variant : {"Standard Station", "  standard STATION "}) {
        auto [cancel, key] = pick(variant);
        EXPECT_FALSE(cancel);
        EXPECT_EQ(key.ToLong(), standard) << variant;
    }
    EXPECT_EQ(Count("[Test Station]"), 1);
    // A name with a quote is a value, not part of the statement.
    auto [cancel, key] = pick(" Bench 'B' ");
    EXPECT_FALSE(cancel);
    // The name was typed with a blank on both sides and is stored without them, while the quotes
    // inside it stay.
    EXPECT_EQ(Cell("SELECT [Label] FROM [Test Station] WHERE [CalvaneID] = ?", {key}).ToString(), "Bench 'B'");
    {
        calvane::frmSelectCalvane p;
        p.SetActiveConnection(cn_);
        p.Load();
        EXPECT_TRUE(p.optCalvane[1]->isEnabled());
        p.txtCalvaneLabel->setText("   ");
        EXPECT_FALSE(p.cmdOK->isEnabled());  // a blank name is no name
        // ClickOK runs the handler although the button is disabled, so the handler has to check
        // the name itself. It shows the message and leaves Cancel() true. The answer is queued
        // first because the message box takes it from the script.
        script_.answer(ui::Answer::OK);
        p.ClickOK();
        EXPECT_EQ(LastShown().title, "Invalid Test Station");
        EXPECT_TRUE(p.Cancel());
        // Choosing the list of existing stations is not enough to enable OK; a row has to be
        // selected too. Row 1 is the station inserted above, as the key check below confirms.
        p.ClickOption(1);
        EXPECT_FALSE(p.cmdOK->isEnabled());
        p.lstCalvaneLabels->setCurrentRow(1);
        EXPECT_TRUE(p.cmdOK->isEnabled());
        // The same window recovers from the refused OK: a valid choice now sets Cancel() to false
        // and gives the existing key, with no further row inserted.
        p.ClickOK();
        EXPECT_FALSE(p.Cancel());
        EXPECT_EQ(p.CalvaneID().ToLong(), key.ToLong());
    }
    EXPECT_EQ(Count("[Test Station]"), 2);
    // With no stations left there is nothing to choose from, so the second option is disabled and
    // the picker starts on typing a new name.
    cn_->Execute("DELETE FROM [Test Station]");
    calvane::frmSelectCalvane p;
    p.SetActiveConnection(cn_);
    p.Load();
    EXPECT_FALSE(p.optCalvane[1]->isEnabled());
    EXPECT_TRUE(p.optCalvane[0]->isChecked());
    // Closing the window without OK must give both signs of a cancelled choice: Cancel() true and
    // a Null key.
    p.reject();
    EXPECT_TRUE(p.Cancel());
    EXPECT_TRUE(p.CalvaneID().IsNull());
}

TEST_P(Editors, CopyMethodAnswers) {
    // A case is the options clicked in order, whether OK or the close box ends the dialog, and the
    // expected answer. No click at all gives true, so deep copy is the default. In the last case
    // option 1 is chosen but the dialog is closed, and the choice is dropped: the answer is empty,
    // not false.
    struct Case {
        std::vector<int> clicks;
        bool ok;
        std::optional<bool> answer;
    } cases[] = {{{}, true, true}, {{1, 0}, true, true}, {{1}, true, false}, {{1}, false, std::nullopt}};
    for (const auto& c : cases) {
        // The lambda captures the case by reference, which is fine because it is used by the
        // copyMethod call in the same pass of the loop.
        When<calvane::frmCopyMethod>([&c](calvane::frmCopyMethod& d) {
            for (int i : c.clicks) d.ClickOption(i);
            if (c.ok)
                d.ClickOK();
            else
                d.reject();
        });
        EXPECT_EQ(calvane::SpecificationsHooks().copyMethod(), c.answer);
    }
    calvane::frmCopyMethod d;
    d.Load();
    // Setting the value from code moves the radio buttons as a click would. It does not count as
    // an answer, so Cancel() stays true until OK is pressed.
    d.SetDeepCopy(false);
    EXPECT_TRUE(d.optCopyMethod[1]->isChecked());
    EXPECT_TRUE(d.Cancel());
}

// ---- The common routines

TEST_P(Editors, LabelAndStationChecks) {
    // A new row has a Null label and a Null station, the state in which both checks must ask the
    // user. The results go into this row's edit buffer, not straight to the table.
    auto rs = NewRow("[Leak Test]");
    // An input of nullopt plays a cancelled prompt. The check then returns false, which tells its
    // caller to stop the save.
    script_.input(std::nullopt);
    EXPECT_FALSE(calvane::CalvaneCommon::EnsureTestLabel(rs.get()));
    EXPECT_EQ(LastShown().prompt, "Enter name for this test.");
    EXPECT_EQ(LastShown().title, "Set Test Label");
    // The label is stored just as typed, blanks included, unlike a station name, which the picker
    // trims.
    script_.input(std::string(" L 1 "));
    EXPECT_TRUE(calvane::CalvaneCommon::EnsureTestLabel(rs.get()));
    EXPECT_EQ(rs->Value("Label").ToString(), " L 1 ");
    // Only a Null label triggers the prompt. An empty string counts as a label already given, so
    // no input is queued for this call.
    rs->SetValue("Label", Variant(""));
    EXPECT_TRUE(calvane::CalvaneCommon::EnsureTestLabel(rs.get()));  // asks nothing

    When<calvane::frmSelectCalvane>([](calvane::frmSelectCalvane& p) { p.ClickCancel(); });
    EXPECT_FALSE(calvane::CalvaneCommon::EnsureStationType(rs.get()));
    When<calvane::frmSelectCalvane>([](calvane::frmSelectCalvane& p) {
        p.ClickOption(1);
        p.lstCalvaneLabels->setCurrentRow(0);
        p.ClickOK();
    });
    EXPECT_TRUE(calvane::CalvaneCommon::EnsureStationType(rs.get()));
    EXPECT_EQ(rs->Value("CalvaneID").ToLong(), FirstKey("[Test Station]", "CalvaneID"));
    // Drops the pending new row, so the label and station set above are never written.
    rs->CancelUpdate();
}

TEST_P(Editors, LinkRoutines) {
    using namespace calvane::CalvaneCommon;
    // The leak test and the group test share station 1, so the picker opened for the group lists
    // this leak test. The group's link to 4242 points to no row.
    Variant leak = Insert("[Leak Test]", "LeakTestID", {"Label", "CalvaneID"}, {Variant("L"), Variant(int32_t{1})});
    Variant group = Insert("[Group Test Definition]", "GroupTestDefinitionID", {"Label", "LeakTestID", "CalvaneID"},
                           {Variant("G"), Variant(int32_t{4242}), Variant(int32_t{1})});
    // The parent row supplies two things to the link routines below: the key of the linked test
    // and the station type used both to filter the picker and to fill a new record.
    auto parent = Row("[Group Test Definition]", "GroupTestDefinitionID", group);
    QLineEdit text;

    // A dangling link: "Test Not Found", then Null and "(none)".
    script_.answer(ui::Answer::OK);
    EXPECT_TRUE(ShowLinkedLabel(*parent, "[Leak Test]", "LeakTestID", &text).IsNull());
    EXPECT_EQ(LastShown().title, "Test Not Found");
    EXPECT_EQ(LastShown().prompt, "No record with LeakTestID = 4242 was found in [Leak Test]");
    EXPECT_EQ(S(text.text()), "(none)");

    // Picking an existing row shows its label.
    calvane::frmLeakTestEditor unused;
    When<calvane::frmSelectKeyedRecord>([](calvane::frmSelectKeyedRecord& p) {
        EXPECT_TRUE(p.optFilterRecords[0]->isChecked());
        ASSERT_EQ(p.lvwRecords->topLevelItemCount(), 1);
        p.ClickRow(0);
        p.ClickSelect();
    });
    // The editor is passed in case the user presses Add New. Here an existing row is picked, so it
    // is never opened.
    Variant picked = SelectLinkedRecord(*parent, "[Leak Test]", "LeakTestID", unused, &text);
    EXPECT_EQ(picked.ToLong(), leak.ToLong());
    EXPECT_EQ(S(text.text()), "L");

    // Add New then Cancel in the editor leaves no row; Add New then OK links
    // the new row, which carries the parent's station type.
    const int64_t before = Count("[Leak Test]");
    calvane::frmLeakTestEditor cancelled;
    // Two windows follow one another: Add New ends the picker, and the routine then opens the
    // editor it was given. Each has its own script, found by the window's type.
    When<calvane::frmSelectKeyedRecord>([](calvane::frmSelectKeyedRecord& p) { p.ClickAddNew(); });
    When<calvane::frmLeakTestEditor>([](calvane::frmLeakTestEditor& e) { e.ClickCancel(); });
    EXPECT_TRUE(SelectLinkedRecord(*parent, "[Leak Test]", "LeakTestID", cancelled, &text).IsNull());
    EXPECT_EQ(Count("[Leak Test]"), before);
    // A new editor is made for each run, because a window that has been closed once does not save
    // again.
    calvane::frmLeakTestEditor closed;
    When<calvane::frmLeakTestEditor>([](calvane::frmLeakTestEditor& e) { e.reject(); });  // the close box
    EXPECT_TRUE(AddLinkedRecord(*parent, "[Leak Test]", "LeakTestID", closed, &text).IsNull());
    EXPECT_EQ(Count("[Leak Test]"), before);
    calvane::frmLeakTestEditor added;
    When<calvane::frmLeakTestEditor>([](calvane::frmLeakTestEditor& e) {
        // These are the three numbers that OK waits for in the leak test editor. Setting the text
        // alone is not enough: Leave validates the box and writes its value to the row, and only
        // then does OK become available.
        for (auto* box : {e.txtLeakSetPressure, e.txtLeakFirstReadingDriftTolerance, e.txtLeakRateLimit}) {
            box->setText("1");
            ASSERT_TRUE(e.Leave(box));
        }
        e.ClickOK();
    });
    // The new row has no label, so OK will ask for one; the answer is queued before the editor
    // opens. No station picker is scripted, because the row already carries the parent's station.
    script_.input(std::string("New leak"));
    Variant key = AddLinkedRecord(*parent, "[Leak Test]", "LeakTestID", added, &text);
    ASSERT_FALSE(key.IsNull());
    EXPECT_EQ(S(text.text()), "New leak");
    EXPECT_EQ(Cell("SELECT [CalvaneID] FROM [Leak Test] WHERE [LeakTestID] = ?", {key}).ToLong(), 1);

    // Rename: an empty answer changes nothing; a Null key does nothing.
    script_.input(std::string(""));
    RenameTestRecord(*parent, "[Leak Test]", "LeakTestID", key, &text);
    // The prompt offers the current label as its starting text, so the rename box opened with "New
    // leak".
    EXPECT_EQ(LastShown().text, "New leak");
    script_.input(std::string("Renamed"));
    RenameTestRecord(*parent, "[Leak Test]", "LeakTestID", key, &text);
    EXPECT_EQ(Cell("SELECT [Label] FROM [Leak Test] WHERE [LeakTestID] = ?", {key}).ToString(), "Renamed");
    RenameTestRecord(*parent, "[Leak Test]", "LeakTestID", Variant::Null(), &text);

    // Clearing the same key twice keeps it once.
    UnlinkedKeys unlinked;
    // A copy is cleared, since ClearLinkedRecord sets the variable it is given to Null and key is
    // needed again below.
    Variant link = key;
    ClearLinkedRecord(link, &text, unlinked);
    EXPECT_TRUE(link.IsNull());
    EXPECT_EQ(S(text.text()), "(none)");
    // The link is Null by now, so this call has no key to add to the set.
    ClearLinkedRecord(link, &text, unlinked);
    // The same key as text must be recognised as the one already held as a number. The count
    // therefore stays at 1 after three calls.
    link = Variant(key.ToString());
    ClearLinkedRecord(link, &text, unlinked);
    EXPECT_EQ(unlinked.Count(), 1u);

    // The toolbar runs the same routines.
    calvane::RecordLink rl{"[Leak Test]", "LeakTestID", "frmLeakTestEditor", leak, &text};
    When<calvane::frmLeakTestEditor>([](calvane::frmLeakTestEditor& e) {
        EXPECT_EQ(S(e.windowTitle()), "L");
        e.ClickCancel();
    });
    // Open shows the linked record in its editor, with the record's label as the window title. The
    // editor is created from the form name in the link, not passed in by the caller.
    calvane::RunLinkButton("Open", parent.get(), rl, unlinked);
    // Delete clears the link and adds its key to the set. This is the leak test's first key, not
    // the one cleared above, so the count goes from 1 to 2.
    calvane::RunLinkButton("Delete", parent.get(), rl, unlinked);
    EXPECT_TRUE(rl.key.IsNull());
    EXPECT_EQ(unlinked.Count(), 2u);
}

TEST_P(Editors, WindowSpecificationsAsksThroughMessageBoxes) {
    Variant leak = Insert("[Leak Test]", "LeakTestID", {"Label"}, {Variant("Orphan")});
    // Holds a catalog, reached through the arrow operator, whose yes/no questions appear as
    // message boxes. No group test refers to the row, so it is an orphan and the question is
    // asked.
    calvane::WindowSpecifications catalog;
    // No must keep the row and Yes must remove it, which the two counts show. The question is
    // asked anew on the second call.
    script_.answer(ui::Answer::No);
    catalog->DeleteOrphanedLeakTest(cn_, leak);
    EXPECT_EQ(LastShown().buttons, ui::Buttons::YesNo);
    EXPECT_EQ(LastShown().icon, ui::Icon::Question);
    EXPECT_EQ(Count("[Leak Test]"), 1);
    script_.answer(ui::Answer::Yes);
    catalog->DeleteOrphanedLeakTest(cn_, leak);
    EXPECT_EQ(Count("[Leak Test]"), 0);
}

TEST_P(Editors, NumericTextAndErrorBox) {
    using namespace calvane::CalvaneCommon;
    QLineEdit box;
    // Mind the sense of the result: true means the text was refused and the user told so. Leave
    // returns the opposite, true when the focus may move on. An empty box is refused like any
    // other text that is not a number.
    for (const char* bad : {"", "abc", "1.2.3"}) {
        box.setText(bad);
        script_.answer(ui::Answer::OK);
        EXPECT_TRUE(RejectNonNumericText(&box)) << bad;
        EXPECT_EQ(LastShown().prompt, "Please specify a valid numeric value.");
        EXPECT_EQ(LastShown().title, "Non-numeric Data");
        EXPECT_EQ(LastShown().icon, ui::Icon::Exclamation);
    }
    // A sign, an exponent and blanks around the number are accepted. The check is about form, not
    // range, so -2 passes here. No answer is queued because no message may appear.
    for (const char* good : {"-2", "3.5", "1e3", " 7 "}) {
        box.setText(good);
        EXPECT_FALSE(RejectNonNumericText(&box)) << good;
    }
    script_.answer(ui::Answer::OK);
    // The error number is shown as a signed decimal, and the text follows on a second line after a
    // carriage return and line feed.
    ShowErrorMessage(-2147467259, "Broken");
    EXPECT_EQ(LastShown().prompt, "Error -2147467259\r\nBroken");
    EXPECT_EQ(LastShown().title, "Test Station");
    EXPECT_EQ(LastShown().icon, ui::Icon::Critical);
}

// ---- The three editors

struct EditorCase {
    // The name that CreateEditorWindow takes to build the window.
    const char* form;
    const char* table;
    const char* key;
    const char* unitsTable;
    // Used in two places: as the key of the units table and as the column of the test table that
    // refers to it.
    const char* unitsColumn;
    // The tests also derive the name of the units menu entries from it, by swapping the prefix
    // "lbl" for "mnu" and adding "Item".
    const char* unitsLabel;  // the label that shows the units
    // The order matters: the save test types 10 in the first box, 11 in the second and so on, then
    // expects those values in the paired columns. An empty list means OK is available from the
    // start.
    std::vector<std::pair<const char*, const char*>> numberBoxes;  // the boxes OK waits for, and their columns
    // The columns that SetRecordset fills in when the row has no value for them, with the values
    // expected.
    std::vector<std::pair<const char*, Variant>> defaults;
    const char* checkBox;  // one whose grayed state is refused
};

// Widgets are looked up by object name, so renaming one in an editor makes findChild return null
// here. Box and column names need not agree: txtLeakRateLimit is stored in
// SecondReadingDriftTolerance.
std::vector<EditorCase> Cases() {
    return {
        {"frmExcitationTestEditor", "[Excitation Test]", "ExcitationTestID", "[Excitation Units]",
         "ExcitationUnitsID", "lblExcitationUnits", {{"txtExcitationOutput", "ExpectedOutput"}, {"txtExcitationToleranceLimit", "ToleranceLimit"}},
         {{"ShowSpecWarning", Variant(true)}, {"NormalizeToSpec", Variant(true)}}, "chkExcitationSpecWarning"},
        {"frmLeakTestEditor", "[Leak Test]", "LeakTestID", "[Pressure Units]", "PressureUnitsID", "lblPressureUnits",
         {{"txtLeakSetPressure", "TargetPressure"},
          {"txtLeakFirstReadingDriftTolerance", "FirstReadingDriftTolerance"},
          {"txtLeakRateLimit", "SecondReadingDriftTolerance"}},
         {{"SetTargetTimeout", Variant(int32_t{0})},
          {"DwellTime", Variant(int32_t{5})},
          {"TestTime", Variant(int32_t{5})},
          {"AbortOnFailure", Variant(true)},
          {"IsolationStabilityTime", Variant(int32_t{5})},
          {"VentTargetPressure", Variant(true)},
          {"VentTargetTimeout", Variant(int32_t{60})}},
         "chkLeakAbortOnFailure"},
        {"frmTempRefTestEditor", "[Temperature Reference Test]", "TemperatureReferenceTestID", "[Temperature Units]",
         "TemperatureUnitsID", "lblTemperatureUnits", {},
         {{"TemperatureTolerance", Variant(int32_t{1})}, {"ShowSpecWarning", Variant(true)}},
         "chkTemperatureSpecWarning"},
    };
}

// Compares by value and not by variant type, since a column may come back in another type than the
// one written in the case. The expected value picks the comparison: a boolean compares truth,
// anything else compares as a double, so 60 matches 60.0.
bool SameValue(const Variant& stored, const Variant& expected) {
    if (expected.Type() == automation::VarType::Boolean) return stored.ToBoolean() == expected.ToBoolean();
    return stored.ToDouble() == expected.ToDouble();
}

TEST_P(Editors, NewRowDefaultsOKEnablingAndSave) {
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.form);
        auto window = calvane::CreateEditorWindow(c.form);
        ASSERT_TRUE(window);
        // The same window seen through its base class, for calls that the window interface lacks.
        // The window pointer keeps ownership.
        auto* editor = dynamic_cast<RecordEditor*>(window.get());
        ASSERT_TRUE(editor);
        auto rs = NewRow(c.table);
        // The defaults are written to the row here, before the window is shown, which is why they
        // can be checked at once. They are checked again after the save, on a row read back from
        // the table.
        editor->SetRecordset(rs);
        for (const auto& [column, value] : c.defaults) EXPECT_TRUE(SameValue(rs->Value(column), value)) << column;
        EXPECT_FALSE(rs->Value("DateCreated").IsNull());
        const int32_t firstUnits = FirstKey(c.unitsTable, c.unitsColumn);
        When<RecordEditor>([&](RecordEditor& e) {
            EXPECT_TRUE(e.Loaded());
            auto* units = e.findChild<QLabel*>(c.unitsLabel);
            ASSERT_TRUE(units);
            EXPECT_TRUE(units->isEnabled());
            EXPECT_EQ(rs->Value(c.unitsColumn).ToLong(), firstUnits);
            // OK is still disabled at the start of each round, so it must wait for the last box.
            // With three boxes the values are 10, 11 and 12; the temperature editor has none, and
            // the loop is skipped.
            for (size_t i = 0; i < c.numberBoxes.size(); ++i) {
                EXPECT_FALSE(e.cmdOK->isEnabled());
                auto* box = e.findChild<QLineEdit*>(c.numberBoxes[i].first);
                ASSERT_TRUE(box);
                box->setText("abc");
                script_.answer(ui::Answer::OK);
                EXPECT_FALSE(e.Leave(box));
                EXPECT_EQ(LastShown().title, "Non-numeric Data");
                box->setText(QString::number(static_cast<int>(i) + 10));
                EXPECT_TRUE(e.Leave(box));
            }
            EXPECT_TRUE(e.cmdOK->isEnabled());
            auto* check = e.findChild<QCheckBox*>(c.checkBox);
            ASSERT_TRUE(check);
            // The grayed state is neither yes nor no and has no value to store, so Leave refuses
            // it until the user decides.
            check->setCheckState(Qt::PartiallyChecked);
            script_.answer(ui::Answer::OK);
            EXPECT_FALSE(e.Leave(check));
            EXPECT_EQ(LastShown().prompt, "Please enable or disable this option.");
            EXPECT_EQ(LastShown().icon, ui::Icon::None);
            check->setCheckState(Qt::Checked);
            EXPECT_TRUE(e.Leave(check));
            // A Null label asks; a cancelled prompt leaves the window open.
            script_.input(std::nullopt);
            e.ClickOK();
            // The leak test editor already reports false here while the other two still report
            // true, although the window is open in all three cases. Cancel() tells the outcome
            // only after ShowModal has returned.
            EXPECT_EQ(e.Cancel(), std::string(c.form) != "frmLeakTestEditor");
            script_.input(std::string("Made here"));
            // Registered from inside the editor's script because the station picker opens on top
            // of the editor, during the next OK. The label is asked for first: the cancelled
            // prompt above ended the save before any picker was needed.
            When<calvane::frmSelectCalvane>([](calvane::frmSelectCalvane& p) {
                p.ClickOption(1);
                p.lstCalvaneLabels->setCurrentRow(0);
                p.ClickOK();
            });
            e.ClickOK();
        });
        // The script registered above runs inside this call, so the checks below see the finished
        // state.
        window->ShowModal();
        EXPECT_FALSE(window->Cancel());
        Variant key = window->Key();
        ASSERT_TRUE(calvane::CalvaneCommon::Present(key));
        // The key of the new row is exposed both through Key() and as a property named after the
        // key column.
        EXPECT_EQ(editor->Property(c.key).ToLong(), key.ToLong());
        auto saved = Row(c.table, c.key, key);
        EXPECT_EQ(saved->Value("Label").ToString(), "Made here");
        EXPECT_EQ(saved->Value(c.unitsColumn).ToLong(), firstUnits);
        EXPECT_FALSE(saved->Value("DateModified").IsNull());
        for (const auto& [column, value] : c.defaults) EXPECT_TRUE(SameValue(saved->Value(column), value)) << column;
        for (size_t i = 0; i < c.numberBoxes.size(); ++i)
            EXPECT_EQ(saved->Value(c.numberBoxes[i].second).ToDouble(), 10.0 + static_cast<double>(i));
        if (std::string(c.form) == "frmLeakTestEditor") {
            // What the engine's leak test loader needs: every column but Label present.
            for (const char* column : {"LeakTestID", "DateCreated", "DateModified", "CalvaneID", "PressureUnitsID",
                                       "TargetPressure", "SetTargetTimeout", "DwellTime", "IsolationStabilityTime",
                                       "FirstReadingDriftTolerance", "TestTime", "SecondReadingDriftTolerance",
                                       "AbortOnFailure", "VentTargetPressure", "VentTargetTimeout"})
                EXPECT_TRUE(calvane::CalvaneCommon::Present(saved->Value(column))) << column;
            // ... and the engine loads it as it was written here.
            auto catalog = std::make_shared<calvane::Specifications>();
            // The loader returns a general test pointer; the cast is null if the catalog built
            // another kind of test. The expected 10.0 is the number typed in the first box, and 5
            // is the default isolation time.
            auto leak = std::dynamic_pointer_cast<calvane::LeakTest>(catalog->LoadLeakTest(key.ToLong(), nullptr, cn_));
            ASSERT_TRUE(leak);
            EXPECT_EQ(leak->Label(), "Made here");
            EXPECT_EQ(leak->TargetPressure(), 10.0);
            EXPECT_EQ(leak->IsolationStabilityTime(), 5);
            EXPECT_EQ(leak->PressureUnitsID(), firstUnits);
        }
    }
}

TEST_P(Editors, AFailedSaveShowsTheErrorAndReportsCancel) {
    // The row already has a label, a station and both numbers, so OK asks nothing and goes
    // straight to the save.
    Variant id = Insert("[Excitation Test]", "ExcitationTestID", {"Label", "CalvaneID", "ExpectedOutput", "ToleranceLimit"},
                        {Variant("E"), Variant(int32_t{1}), Variant(5.0), Variant(1.0)});
    calvane::frmExcitationTestEditor e;
    // The row is read here, before the other user's change, so the editor holds the old label when
    // it saves.
    e.SetRecordset(Row("[Excitation Test]", "ExcitationTestID", id));
    When<calvane::frmExcitationTestEditor>([&](calvane::frmExcitationTestEditor& w) {
        // Another user changes the row meanwhile: the update is refused.
        cn_->Execute("UPDATE [Excitation Test] SET [Label] = 'Theirs' WHERE [ExcitationTestID] = ?", {id});
        script_.answer(ui::Answer::OK);
        w.ClickOK();
    });
    // The failed save closes the window with Cancel() true, so a caller treats it like a cancelled
    // edit and does not use the key.
    e.ShowModal();
    EXPECT_TRUE(e.Cancel());
    EXPECT_EQ(LastShown().title, "Test Station");
    // Only the start of the message is compared, because the error number and text come from the
    // database in use.
    EXPECT_EQ(LastShown().prompt.rfind("Error ", 0), 0u);
    EXPECT_EQ(Cell("SELECT [Label] FROM [Excitation Test] WHERE [ExcitationTestID] = ?", {id}).ToString(), "Theirs");
    // A window closed once saves nothing more.
    e.ClickOK();
    EXPECT_TRUE(e.Cancel());
}

// Uses real focus changes and key events instead of calling Leave, to show that the editor
// validates on its own when the user moves on.
TEST_P(Editors, LeavingABoxWithTheFocusValidatesIt) {
    calvane::frmLeakTestEditor e;
    e.SetRecordset(NewRow("[Leak Test]"));
    When<calvane::frmLeakTestEditor>([&](calvane::frmLeakTestEditor& w) {
        w.show();
        // A widget can only report the focus if its window is the active one, so the window is
        // shown and activated before the focus is set, and the events are processed before the
        // check.
        testing_support::SetActiveWindow(&w);
        w.activateWindow();
        w.txtLeakSetPressure->setFocus();
        QApplication::processEvents();
        ASSERT_TRUE(w.txtLeakSetPressure->hasFocus());
        w.txtLeakSetPressure->setText("x1");
        script_.answer(ui::Answer::OK);
        w.txtLeakDwell->setFocus();
        // Several rounds let work that was posted during an earlier round finish, such as giving
        // the focus back to the refused box, before the checks.
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        EXPECT_EQ(LastShown().title, "Non-numeric Data");
        EXPECT_TRUE(w.txtLeakSetPressure->hasFocus());
        w.txtLeakSetPressure->setText("7");
        w.txtLeakDwell->setFocus();
        QApplication::processEvents();
        EXPECT_TRUE(w.txtLeakDwell->hasFocus());
        // A valid number reaches the row as soon as the box is left, without waiting for OK.
        EXPECT_EQ(w.Recordset()->Value("TargetPressure").ToDouble(), 7.0);
        // Both tolerances typed, Enter pressed in the second one: OK was still
        // disabled, so nothing is saved and the window stays.
        w.txtLeakFirstReadingDriftTolerance->setFocus();
        w.txtLeakFirstReadingDriftTolerance->setText("0.5");
        w.txtLeakRateLimit->setFocus();
        QApplication::processEvents();
        w.txtLeakRateLimit->setText("0.5");
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(w.txtLeakRateLimit, &enter);
        QApplication::processEvents();
        EXPECT_TRUE(w.isVisible());
        EXPECT_TRUE(w.Cancel());
        // The first tolerance was committed when its box lost the focus. The second is typed but
        // its box has not been left, so OK does not count it yet.
        EXPECT_FALSE(w.cmdOK->isEnabled());
        // Cancel does not validate the box, and its text never reaches the row.
        w.txtLeakRateLimit->setText("abc");
        // A real click on the button. No answer is queued, because the invalid text in the box
        // must not bring up a message on the way out.
        w.cmdCancel->click();
    });
    e.ShowModal();
    EXPECT_TRUE(e.Cancel());
    EXPECT_FALSE(e.isVisible());
}

TEST_P(Editors, UnitsRepairAndCancelUndoTheDefaults) {
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.form);
        // An old row whose units key, 9999, matches no units row. It is given neither a station
        // nor the columns that have defaults.
        Variant id = Insert(c.table, c.key, {"Label", c.unitsColumn}, {Variant("Old"), Variant(int32_t{9999})});
        auto window = calvane::CreateEditorWindow(c.form);
        auto* editor = dynamic_cast<RecordEditor*>(window.get());
        ASSERT_TRUE(editor);
        // Reads one column straight from the table, past the editor's recordset. Null becomes the
        // word "Null", so that it cannot be confused with an empty value.
        auto stored = [&](const std::string& column) {
            Variant v = Cell("SELECT [" + column + "] FROM " + c.table + " WHERE [" + c.key + "] = ?", {id});
            return v.IsNull() ? std::string("Null") : v.ToString();
        };
        // Taken before SetRecordset, which fills in defaults. The table may have put values of its
        // own in these columns, so the test compares with what was there and does not assume Null.
        std::vector<std::string> before;
        for (const auto& d : c.defaults) before.push_back(stored(d.first));
        auto rs = Row(c.table, c.key, id);
        editor->SetRecordset(rs);
        editor->SetRecordset(rs);  // the same object again changes nothing
        EXPECT_EQ(editor->Key().ToLong(), id.ToLong());
        const int32_t firstUnits = FirstKey(c.unitsTable, c.unitsColumn);
        When<RecordEditor>([&](RecordEditor& e) {
            EXPECT_EQ(S(e.windowTitle()), "Old");
            // The units that do not exist were replaced by the first ones, but so far only in the
            // edit buffer.
            EXPECT_EQ(rs->Value(c.unitsColumn).ToLong(), firstUnits);
            // The menu entries share one object name, for example lblPressureUnits gives
            // mnuPressureUnitsItem. At least two are needed, so that the last one is not the units
            // already chosen.
            auto items = e.findChildren<QAction*>(QString(c.unitsLabel).replace("lbl", "mnu") + "Item");
            EXPECT_GE(items.size(), 2);
            items.back()->trigger();  // another units: only the label changes
            EXPECT_EQ(rs->Value(c.unitsColumn).ToLong(), firstUnits);
            e.ClickCancel();
        });
        window->ShowModal();
        EXPECT_TRUE(window->Cancel());
        // Cancel has ended the edit, so the repaired units and the defaults are dropped and the
        // table still holds 9999.
        EXPECT_EQ(rs->Mode(), data::EditMode::None);
        EXPECT_EQ(Cell("SELECT [" + std::string(c.unitsColumn) + "] FROM " + c.table + " WHERE [" + c.key + "] = ?",
                       {id})
                      .ToLong(),
                  9999);
        // Both sides are checked: the table was never written, and the recordset shows the old
        // values again instead of keeping the defaults in memory.
        for (size_t i = 0; i < c.defaults.size(); ++i) {
            EXPECT_EQ(stored(c.defaults[i].first), before[i]) << c.defaults[i].first;
            EXPECT_EQ(rs->Value(c.defaults[i].first).IsNull(), before[i] == "Null") << c.defaults[i].first;
        }
        // OK on an existing row saves the repaired units and keeps the key.
        auto again = calvane::CreateEditorWindow(c.form);
        // Starts over with a new window and a freshly read row, since the first window has been
        // closed.
        again->SetRecordset(Row(c.table, c.key, id));
        When<RecordEditor>([&](RecordEditor& e) {
            for (const auto& [name, column] : c.numberBoxes) {
                auto* box = e.findChild<QLineEdit*>(name);
                box->setText("1");
                ASSERT_TRUE(e.Leave(box));
            }
            // The old row has a label but no station, so OK opens just the station picker. The
            // typed name matches the existing station regardless of case.
            When<calvane::frmSelectCalvane>([](calvane::frmSelectCalvane& p) {
                p.txtCalvaneLabel->setText("standard station");
                p.ClickOK();
            });
            e.ClickOK();
        });
        again->ShowModal();
        EXPECT_FALSE(again->Cancel());
        // The key is unchanged, so OK updated the old row and did not add another.
        EXPECT_EQ(again->Key().ToLong(), id.ToLong());
        EXPECT_EQ(Cell("SELECT [" + std::string(c.unitsColumn) + "] FROM " + c.table + " WHERE [" + c.key + "] = ?",
                       {id})
                      .ToLong(),
                  firstUnits);
    }
}

TEST_P(Editors, NoUnitsRowsLeaveTheUnitsUnchanged) {
    // Has to happen before the editor is given its row, so that no units are found when it loads.
    cn_->Execute("DELETE FROM [Temperature Units]");
    calvane::frmTempRefTestEditor e;
    auto rs = NewRow("[Temperature Reference Test]");
    // Label and station are set in advance, so OK has nothing to ask and no prompts are scripted.
    rs->SetValue("Label", Variant("T"));
    rs->SetValue("CalvaneID", Variant(int32_t{1}));
    e.SetRecordset(rs);
    When<calvane::frmTempRefTestEditor>([](calvane::frmTempRefTestEditor& w) {
        // Without units the label reads "Unknown" and is disabled, and the list holds a single
        // entry. Missing units do not hold back OK.
        EXPECT_EQ(S(w.lblTemperatureUnits->text()), "Unknown");
        EXPECT_FALSE(w.lblTemperatureUnits->isEnabled());
        EXPECT_EQ(w.Units().Items().size(), 1u);
        EXPECT_TRUE(w.cmdOK->isEnabled());
        // A negative tolerance is taken, since the box checks that the text is a number and not
        // its range.
        w.txtTemperatureToleranceLimit->setText("-2");
        EXPECT_TRUE(w.Leave(w.txtTemperatureToleranceLimit));
        w.ClickOK();
    });
    e.ShowModal();
    ASSERT_FALSE(e.Cancel());
    auto saved = Row("[Temperature Reference Test]", "TemperatureReferenceTestID", e.Key());
    // With no units to fall back on, the column stays Null; the save still succeeds.
    EXPECT_TRUE(saved->Value("TemperatureUnitsID").IsNull());
    EXPECT_EQ(saved->Value("TemperatureTolerance").ToDouble(), -2.0);
}

TEST_P(Editors, SpecificationsEditsThroughTheRegisteredWindows) {
    auto catalog = std::make_shared<calvane::Specifications>();
    Variant id = Insert("[Excitation Test]", "ExcitationTestID", {"Label", "CalvaneID", "ExpectedOutput", "ToleranceLimit"},
                        {Variant("E"), Variant(int32_t{1}), Variant(5.0), Variant(1.0)});
    // The row is complete, so OK is enabled as soon as the editor opens and saves without asking
    // anything.
    When<calvane::frmExcitationTestEditor>([](calvane::frmExcitationTestEditor& e) {
        EXPECT_TRUE(e.cmdOK->isEnabled());
        e.ClickOK();
    });
    // Given a key, the catalog goes straight to the editor and returns the same key after OK.
    EXPECT_EQ(catalog->EditExcitationTest(cn_, id).ToLong(), id.ToLong());
    When<calvane::frmSelectKeyedRecord>([](calvane::frmSelectKeyedRecord& p) { p.ClickAddNew(); });
    When<calvane::frmLeakTestEditor>([](calvane::frmLeakTestEditor& e) { e.reject(); });
    // Without a key the catalog opens the picker first; Add New then leads to the editor. Closing
    // that editor gives a Null key and leaves no half-made row in the table.
    EXPECT_TRUE(catalog->EditLeakTest(cn_).IsNull());
    EXPECT_EQ(Count("[Leak Test]"), 0);
}

// Instantiates the fixture's tests for both databases. A TEST_P body does not run without such a
// line, so it must name this fixture.
DATA_ON_BOTH_BACKENDS(Editors);

}  // namespace
