// The test definition editor and the test configuration editor (its sequence
// list and station type box) on a real catalog (SQLite and PostgreSQL),
// driven like a user through the modal seam and scripted message boxes. The
// group test definition window is stood in for by a small window of the test.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolBar>
#include <QTreeWidget>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calvane/editors/CalvaneCommon.h"
#include "calvane/editors/TestCatalogTables.h"
#include "calvane/editors/editors_test_support.h"
#include "calvane/editors/frmCopyMethod.h"
#include "calvane/editors/frmSelectKeyedRecord.h"
#include "calvane/editors/frmTestConfigEditor.h"
#include "calvane/editors/frmTemperatureProfile.h"
#include "calvane/editors/frmTestDefEditor.h"
#include "calvane/engine/CatalogSupport.h"
#include "calvane/engine/TestCatalog.h"
#include "platform/data/test_backends.h"
#include "platform/ui/ui.h"

namespace {

using automation::Variant;
using calvane::frmTestConfigEditor;
using calvane::frmTestDefEditor;
using data::CommandType;
using data::CursorType;
using data::LockType;
using data::Recordset;

using calvane::testing::EditorsFixture;
using calvane::testing::S;

// Stands in for the group test definition window: OK writes a label (and the
// station type) and saves; Cancel drops the pending row.
class StandInGroupEditor : public QDialog, public calvane::RecordEditorWindow {
public:
    StandInGroupEditor() { setObjectName("frmGroupTestDefinition"); }
    void SetRecordset(std::shared_ptr<Recordset> rs) override {
        rs_ = std::move(rs);
        // An existing row has its key here. A pending new row has none yet, and OK reads it after
        // the write.
        key_ = rs_->Value("GroupTestDefinitionID");
    }
    void ShowModal() override { calvane::RunModal(*this); }
    bool Cancel() const override { return cancel_; }
    Variant Key() const override { return key_; }
    // Works in a fixed order: fields, Update, key, then the cancel flag. If Update throws, cancel_
    // is still true and the opener sees a cancelled window.
    void OK(const std::string& label) {
        rs_->SetValue("Label", Variant(label));
        // A station type the opener has already put on the row is kept; 1 is just the fallback.
        if (!calvane::CalvaneCommon::Present(rs_->Value("CalvaneID"))) rs_->SetValue("CalvaneID", Variant(int32_t{1}));
        rs_->Update();
        // A new row's key can be read only once Update has written the row, so this must stay
        // after it. An existing row keeps the key taken in SetRecordset.
        if (!calvane::CalvaneCommon::Present(key_)) key_ = calvane::ReadNewKey(*rs_, "GroupTestDefinitionID");
        cancel_ = false;
    }
    void CancelEdit() {
        // CancelUpdate is called only while an edit or a new row is pending. cancel_ is not
        // touched, so it keeps its initial true.
        if (rs_->Mode() != data::EditMode::None) rs_->CancelUpdate();
    }

private:
    std::shared_ptr<Recordset> rs_;
    Variant key_;
    // Starts as true, so a window closed by any way other than OK counts as cancelled.
    bool cancel_ = true;
};

// Registers a factory rather than a window, so that each opening gets a fresh StandInGroupEditor
// with its own key and cancel flag.
void RegisterStandIn() {
    calvane::RegisterEditorForm("frmGroupTestDefinition", [] { return std::make_unique<StandInGroupEditor>(); });
}

bool ButtonEnabled(QToolBar* bar, const char* key) {
    for (QAction* a : bar->actions())
        if (a->objectName() == key) return a->isEnabled();
    // A missing button is reported as a failure of its own. Without this, an EXPECT_FALSE on a
    // misspelt key would pass unnoticed.
    ADD_FAILURE() << "no button " << key;
    return false;
}

class Editors3 : public EditorsFixture {
protected:
    void SetUp() override {
        EditorsFixture::SetUp();
        RegisterStandIn();
    }
    // Queues the answer for the next copy method window, so it must be called before the click
    // that opens that window. Option 0 is the deep copy, option 1 the shallow one.
    void CopyMethod(bool deep) {
        // The flag is captured by value because the handler runs after CopyMethod has returned.
        When<calvane::frmCopyMethod>([deep](calvane::frmCopyMethod& d) {
            d.ClickOption(deep ? 0 : 1);
            d.ClickOK();
        });
    }

    // Names and values are matched by position, so both lists must grow in step. Group("G2",
    // {"LeakTestID"}, {leak}) inserts LeakTestID, Label, CalvaneID with leak, "G2", 1.
    Variant Group(const std::string& label, std::vector<std::string> fields = {}, std::vector<Variant> values = {}) {
        fields.insert(fields.end(), {"Label", "CalvaneID"});
        values.insert(values.end(), {Variant(label), Variant(int32_t{1})});
        return Insert("[Group Test Definition]", "GroupTestDefinitionID", fields, values);
    }
    Variant Definition(const std::string& label) {
        return Insert("[Test Definition]", "TestDefinitionID", {"Label", "CalvaneID", "CyclePressureAsync"},
                      {Variant(label), Variant(int32_t{1}), Variant(false)});
    }
    // Writes the link row directly, past the editor, so a test can start from sequence numbers the
    // editor itself would not write.
    void LinkGroup(const Variant& td, const Variant& g, int seq) {
        cn_->Execute("INSERT INTO [Group Test Definition Link] ([TestDefinitionID], [GroupTestDefinitionID], "
                     "[SequenceNumber]) VALUES (?, ?, ?)",
                     {td, g, Variant(int32_t(seq))});
    }
    // A definition "TD" linked to the groups "G1", "G2" and "G3" at 3, 7
    // and 9; the keys come back in that order.
    std::array<Variant, 4> DefinitionWithThreeGroups() {
        Variant g1 = Group("G1"), g2 = Group("G2"), g3 = Group("G3");
        Variant td = Definition("TD");
        // The gaps are deliberate input: a rewritten list reads 1, 2, 3 and an untouched one still
        // 3, 7, 9, so the tests can tell the two apart.
        LinkGroup(td, g1, 3);
        LinkGroup(td, g2, 7);
        LinkGroup(td, g3, 9);
        return {td, g1, g2, g3};
    }
    // perform is a Variant and not a bool so that a test can also store Null, which the editor has
    // to show as a mark.
    void LinkDefinition(const Variant& config, const Variant& td, int seq, const Variant& perform) {
        cn_->Execute("INSERT INTO [Test Definition Link] ([TestConfigurationID], [TestDefinitionID], "
                     "[SequenceNumber], [PerformTest]) VALUES (?, ?, ?, ?)",
                     {config, td, Variant(int32_t(seq)), perform});
    }
    // "group:sequence" of a test definition's link rows, in order.
    std::vector<std::string> GroupLinks(const Variant& td) {
        std::vector<std::string> out;
        // Queries the database again, so the result shows what is stored and not what an open
        // window holds.
        auto rs = cn_->Query(calvane::kSelectGroupTestDefinitionLinks, {td});
        for (; !rs->EOF_(); rs->MoveNext())
            out.push_back(rs->Value("GroupTestDefinitionID").ToString() + ":" + rs->Value("SequenceNumber").ToString());
        return out;
    }
    // "definition:sequence:perform" of a configuration's link rows.
    std::vector<std::string> DefinitionLinks(const Variant& config) {
        std::vector<std::string> out;
        auto rs = cn_->Query(calvane::kSelectTestDefinitionLinks, {config});
        for (; !rs->EOF_(); rs->MoveNext()) {
            Variant p = rs->Value("PerformTest");
            // Null is tested before ToBoolean, so a stored Null comes out as "null" and cannot be
            // mistaken for "0".
            out.push_back(rs->Value("TestDefinitionID").ToString() + ":" + rs->Value("SequenceNumber").ToString() +
                          ":" + (p.IsNull() ? "null" : (p.ToBoolean() ? "1" : "0")));
        }
        return out;
    }
    static std::string K(const Variant& v) { return v.ToString(); }

    // The recordset must be set before Load, which fills the window from it. The window is not run
    // modally, so the test can click and check between steps and read Cancel() afterwards.
    std::unique_ptr<frmTestDefEditor> OpenDefinition(const Variant& td) {
        auto w = std::make_unique<frmTestDefEditor>();
        w->SetRecordset(Row("[Test Definition]", "TestDefinitionID", td));
        w->Load();
        return w;
    }
    std::vector<std::string> Entries(QTreeWidget* list) {
        std::vector<std::string> out;
        for (int i = 0; i < list->topLevelItemCount(); ++i) out.push_back(S(list->topLevelItem(i)->text(0)));
        return out;
    }
    // The configurations as EditTestConfigurations opens them.
    std::shared_ptr<Recordset> Configurations() {
        auto rs = std::make_shared<Recordset>();
        rs->Location = data::CursorLocation::Client;
        rs->Open("SELECT * FROM [Test Configuration]", cn_, CursorType::Dynamic, LockType::Pessimistic,
                 CommandType::Text);
        return rs;
    }
    // The station type can be overridden to build a row that points to a station type with no row
    // of its own. TestType starts as "T", which later checks use as the unedited value.
    Variant Configuration(const std::string& label, const Variant& station = Variant(int32_t{1})) {
        return Insert("[Test Configuration]", "TestConfigurationID", {"Label", "CalvaneID", "TestType", "DateCreated"},
                      {Variant(label), station, Variant("T"), Variant(calvane::catalog::Now())});
    }
    // Unlike the definition editor, this window needs no Load call: SetRecordset alone shows the
    // first row.
    std::unique_ptr<frmTestConfigEditor> OpenConfigurations() {
        auto w = std::make_unique<frmTestConfigEditor>();
        w->SetRecordset(Configurations());
        return w;
    }
};

// ---- The test definition editor

TEST_P(Editors3, SequenceIsRewrittenInOrderWithRepeats) {
    auto [td, g1, g2, g3] = DefinitionWithThreeGroups();
    auto w = OpenDefinition(td);
    EXPECT_EQ(S(w->windowTitle()), "TD");
    EXPECT_EQ(Entries(w->lvwGroupTestDefinitions), (std::vector<std::string>{"G1", "G2", "G3"}));
    // Nothing selected after the fill: only New and Add.
    EXPECT_TRUE(ButtonEnabled(w->tbrGroupOptions, "New"));
    EXPECT_FALSE(ButtonEnabled(w->tbrGroupOptions, "Repeat"));
    // ClickGroupList counts from 1, unlike topLevelItem. Entry 1 is the first one, so it can move
    // down but not up.
    w->ClickGroupList(1);
    EXPECT_FALSE(ButtonEnabled(w->tbrGroupOptions, "MoveUp"));
    EXPECT_TRUE(ButtonEnabled(w->tbrGroupOptions, "MoveDown"));
    w->ClickGroupButton("Repeat");  // a second entry for G1, selected at the end
    // Repeat made the list G1, G2, G3, G1 and selected the last entry. One step up gives G1, G2,
    // G1, G3.
    w->ClickGroupButton("MoveUp");
    EXPECT_EQ(Entries(w->lvwGroupTestDefinitions), (std::vector<std::string>{"G1", "G2", "G1", "G3"}));
    EXPECT_EQ(S(w->lvwGroupTestDefinitions->topLevelItem(2)->toolTip(0)), "");
    w->ClickOK();
    EXPECT_FALSE(w->Cancel());
    // The stored 3, 7, 9 are replaced by positions counted from 1. G1 keeps two link rows, at 1
    // and 3, so a group key alone does not identify an entry.
    EXPECT_EQ(GroupLinks(td), (std::vector<std::string>{K(g1) + ":1", K(g2) + ":2", K(g1) + ":3", K(g3) + ":4"}));
    // Definition does not fill DateModified in its insert, so a value here is the stamp expected
    // from OK.
    EXPECT_FALSE(Cell("SELECT [DateModified] FROM [Test Definition] WHERE [TestDefinitionID] = ?", {td}).IsNull());
}

TEST_P(Editors3, NewDefinitionGetsItsKeyAndLinks) {
    Variant g1 = Group("G1");
    auto rs = Table("[Test Definition]");
    // The editor is given a row that is still pending, so there is no definition key for the links
    // until OK has written it.
    rs->AddNew();
    frmTestDefEditor w;
    w.SetRecordset(rs);
    w.Load();
    EXPECT_EQ(w.lvwGroupTestDefinitions->topLevelItemCount(), 0);
    // The handler has to be queued before the click on Add, because that click opens the picker
    // modally and returns only after it has closed.
    When<calvane::frmSelectKeyedRecord>([](calvane::frmSelectKeyedRecord& p) {
        p.ClickRow(0);
        p.ClickSelect();
    });
    rs->SetValue("CalvaneID", Variant(int32_t{1}));
    w.ClickGroupButton("Add");
    // The pending row has no label, so OK asks for one through an input box; this is the scripted
    // reply.
    script_.input(std::string("New TD"));
    w.ClickOK();
    // These two stop the test on failure, since the checks below look up rows by the new key.
    ASSERT_FALSE(w.Cancel());
    ASSERT_FALSE(w.TestDefinitionID().IsNull());
    EXPECT_EQ(GroupLinks(w.TestDefinitionID()), (std::vector<std::string>{K(g1) + ":1"}));
    // The test never sets this field, yet the stored row must read back as false.
    EXPECT_EQ(Cell("SELECT [CyclePressureAsync] FROM [Test Definition] WHERE [TestDefinitionID] = ?",
                   {w.TestDefinitionID()})
                  .ToBoolean(),
              false);
}

TEST_P(Editors3, RemovedGroupsGoThroughTheOrphanChecks) {
    Variant leak = Insert("[Leak Test]", "LeakTestID", {"Label"}, {Variant("L")});
    Variant g1 = Group("G1"), g2 = Group("G2", {"LeakTestID"}, {leak});
    Variant td = Definition("TD");
    LinkGroup(td, g1, 1);
    LinkGroup(td, g1, 2);
    LinkGroup(td, g2, 3);
    auto w = OpenDefinition(td);
    w->ClickGroupList(1);
    w->ClickGroupButton("Delete");  // G1 stays linked by the other entry
    // The first deletion left G1, G2 in the list, so entry 2 is now G2 and no longer the second
    // G1.
    w->ClickGroupList(2);
    w->ClickGroupButton("Delete");  // G2's only entry
    // Both removals are noted, even that of G1, which still has an entry. Whether a group is
    // really orphaned is decided at OK, against the remaining links.
    EXPECT_EQ(w->RemovedGroups().Count(), 2u);
    // The first Yes deletes G2. That leaves the leak test "L" without a user and raises the second
    // question. G1 raises none.
    script_.answer(ui::Answer::Yes).answer(ui::Answer::Yes);
    w->ClickOK();
    // Must be an ASSERT, because the next lines index into the list of shown messages.
    ASSERT_EQ(script_.shown().size(), 2u);
    EXPECT_EQ(script_.shown()[0].prompt,
              "Group test definition [G2] is no longer referenced by any test definition.\r\n"
              "Do you wish to delete this group test definition?");
    EXPECT_EQ(script_.shown()[0].title, "Orphaned Group Test Definition");
    EXPECT_EQ(script_.shown()[1].title, "Orphaned Leak Test");
    // The surviving G1 entry was stored at 2 and is renumbered to 1.
    EXPECT_EQ(GroupLinks(td), (std::vector<std::string>{K(g1) + ":1"}));
    EXPECT_EQ(Count("[Group Test Definition]"), 1);
    EXPECT_EQ(Count("[Leak Test]"), 0);
}

TEST_P(Editors3, ImmediateActionsSurviveCancel) {
    // New, Copy and rename write to the group table at once, while the sequence list is written
    // only by OK. Cancel therefore leaves the new groups and the new label in place but the link
    // rows as they were.
    Variant g1 = Group("G1");
    Variant td = Definition("TD");
    LinkGroup(td, g1, 1);
    auto w = OpenDefinition(td);
    // New: the stand-in group window saves its row.
    When<StandInGroupEditor>([](StandInGroupEditor& e) { e.OK("Fresh"); });
    w->ClickGroupButton("New");
    EXPECT_EQ(Entries(w->lvwGroupTestDefinitions), (std::vector<std::string>{"G1", "Fresh"}));
    // New then Cancel in the group window adds nothing.
    When<StandInGroupEditor>([](StandInGroupEditor& e) { e.CancelEdit(); });
    w->ClickGroupButton("New");
    // Copy (shallow) appends the copy and keeps the source selected.
    w->ClickGroupList(1);
    CopyMethod(false);
    w->ClickGroupButton("Copy");
    EXPECT_EQ(Entries(w->lvwGroupTestDefinitions), (std::vector<std::string>{"G1", "Fresh", "Copy of G1"}));
    // An in-place rename is written at once.
    w->ClickGroupList(1);
    EXPECT_TRUE(w->EndGroupLabelEdit("Renamed"));
    w->ClickCancel();
    EXPECT_TRUE(w->Cancel());
    // The three rows are the renamed G1, "Fresh" and "Copy of G1". The cancelled New left no row
    // behind.
    EXPECT_EQ(Count("[Group Test Definition]"), 3);
    EXPECT_EQ(GroupLinks(td), (std::vector<std::string>{K(g1) + ":1"}));
    EXPECT_EQ(Cell("SELECT [Label] FROM [Group Test Definition] WHERE [GroupTestDefinitionID] = ?", {g1}).ToString(),
              "Renamed");
    // The in-place rename writes the label without stamping DateModified, which stays Null as
    // inserted.
    EXPECT_TRUE(
        Cell("SELECT [DateModified] FROM [Group Test Definition] WHERE [GroupTestDefinitionID] = ?", {g1}).IsNull());
}

TEST_P(Editors3, FailedRewriteKeepsTheStoredList) {
    // A link table that refuses the second position stands for a failure in
    // the middle of the rewrite.
    cn_->Execute("DROP TABLE [Group Test Definition Link]");
    // The set-up rows at 3, 7 and 9 pass this check. The rewrite gets its first row in at 1 and
    // fails on the second at 2, after the old list has already been touched.
    cn_->Execute("CREATE TABLE [Group Test Definition Link] ([TestDefinitionID] INTEGER, "
                 "[GroupTestDefinitionID] INTEGER, [SequenceNumber] INTEGER CHECK ([SequenceNumber] <> 2))");
    auto [td, g1, g2, g3] = DefinitionWithThreeGroups();
    auto w = OpenDefinition(td);
    script_.answer(ui::Answer::OK);
    w->ClickOK();
    EXPECT_EQ(LastShown().title, "Test Station");
    // rfind with start 0 can match only at the beginning, so 0 means the prompt starts with "Error
    // ".
    EXPECT_EQ(LastShown().prompt.rfind("Error ", 0), 0u);
    // A failed save must look like a cancelled one to the opener, so Cancel() may turn false only
    // after the whole rewrite has succeeded.
    EXPECT_TRUE(w->Cancel());
    // All three old rows are back, so clearing and rewriting the list must succeed or be undone as
    // one unit.
    EXPECT_EQ(GroupLinks(td), (std::vector<std::string>{K(g1) + ":3", K(g2) + ":7", K(g3) + ":9"}));
}

TEST_P(Editors3, LinksClearCopyAndMissingWindows) {
    Variant ex = Insert("[Excitation Test]", "ExcitationTestID", {"Label", "CalvaneID"},
                        {Variant("EX"), Variant(int32_t{1})});
    Variant td = Insert("[Test Definition]", "TestDefinitionID", {"Label", "CalvaneID", "ExcitationTestID"},
                        {Variant("TD"), Variant(int32_t{1}), ex});
    auto w = OpenDefinition(td);
    EXPECT_EQ(S(w->txtExcitationTest->text()), "EX");
    EXPECT_EQ(S(w->txtTemperatureProfile->text()), "(none)");
    // Copy depends on there being a link: the profile has none, the excitation test has one.
    EXPECT_FALSE(ButtonEnabled(w->tbrTemperatureProfile, "Copy"));
    EXPECT_TRUE(ButtonEnabled(w->tbrExcitationTest, "Copy"));

    // A copy whose source went missing keeps the link as it was.
    cn_->Execute("UPDATE [Excitation Test] SET [ExcitationTestID] = 999 WHERE [ExcitationTestID] = ?", {ex});
    // The update above moved the source row to key 999 while the window still holds the old key,
    // so the copy finds no source row.
    script_.answer(ui::Answer::OK);
    w->ClickLinkButton("tbrExcitationTest", "Copy");
    EXPECT_EQ(LastShown().title, "Test Not Found");
    EXPECT_EQ(K(w->ExcitationLinkKey()), K(ex));
    // Gives the row its old key back, so that the same button can now copy it.
    cn_->Execute("UPDATE [Excitation Test] SET [ExcitationTestID] = ? WHERE [ExcitationTestID] = 999", {ex});

    // A good copy is linked at once and shown.
    w->ClickLinkButton("tbrExcitationTest", "Copy");
    EXPECT_EQ(S(w->txtExcitationTest->text()), "Copy of EX");
    Variant copy = w->ExcitationLinkKey();
    EXPECT_NE(K(copy), K(ex));

    // The Delete key clears the link; OK saves Null and asks about the copy.
    w->LinkKeyDown(w->txtExcitationTest, 46);
    EXPECT_EQ(S(w->txtExcitationTest->text()), "(none)");

    // A window that is not there: a clear error, nothing else.
    calvane::RegisterEditorForm("frmTemperatureProfile", nullptr);
    // The null factory leaves the name without a window. The answer is for the error message that
    // New shows instead of opening one.
    script_.answer(ui::Answer::OK);
    w->ClickLinkButton("tbrTemperatureProfile", "New");
    EXPECT_NE(LastShown().prompt.find("There is no editor window named \"frmTemperatureProfile\"."), std::string::npos);
    calvane::RegisterEditorForm("frmTemperatureProfile",
                                [] { return std::make_unique<calvane::frmTemperatureProfile>(); });
    calvane::RegisterEditorForm("frmGroupTestDefinition", nullptr);
    script_.answer(ui::Answer::OK);
    w->ClickGroupButton("New");
    EXPECT_NE(LastShown().prompt.find("There is no editor window named \"frmGroupTestDefinition\"."), std::string::npos);
    RegisterStandIn();

    // No keeps the unlinked copy. Both "EX" and "Copy of EX" therefore remain, which gives the
    // count of 2 below.
    script_.answer(ui::Answer::No);
    w->ClickOK();
    EXPECT_EQ(LastShown().title, "Orphaned Excitation Test");
    EXPECT_TRUE(Cell("SELECT [ExcitationTestID] FROM [Test Definition] WHERE [TestDefinitionID] = ?", {td}).IsNull());
    EXPECT_EQ(Count("[Excitation Test]"), 2);
}

// ---- The test configuration editor

TEST_P(Editors3, EmptyRecordsetAndEditTestConfigurations) {
    calvane::Specifications catalog;
    // The window exists only while EditTestConfigurations runs it, so all checks sit in this
    // handler. It is queued here and runs during the call at the end of the test.
    When<frmTestConfigEditor>([this](frmTestConfigEditor& w) {
        EXPECT_EQ(S(w.windowTitle()), "Test Configurations");
        for (const char* k : {"AddNew", "Requery"}) EXPECT_TRUE(ButtonEnabled(w.tbrTestConfiguration, k)) << k;
        for (const char* k : {"Copy", "Update", "Delete", "MoveFirst", "MovePrevious", "MoveNext", "MoveLast"})
            EXPECT_FALSE(ButtonEnabled(w.tbrTestConfiguration, k)) << k;
        EXPECT_FALSE(w.txtConfiguration->isEnabled());
        EXPECT_FALSE(w.cboStationType->isEnabled());
        EXPECT_FALSE(w.lvwTestDefinitions->isEnabled());
        EXPECT_FALSE(ButtonEnabled(w.tbrGroupOptions, "New"));
        // One answer covers the failing MoveNext. The count of 1 below proves that neither Requery
        // nor closing asked anything on an unmodified, empty window.
        script_.answer(ui::Answer::OK);
        w.ClickRecordButton("MoveNext");  // no question; the move itself fails
        w.ClickRecordButton("Requery");
        EXPECT_TRUE(w.ClickClose());
        EXPECT_EQ(script_.shown().size(), 1u);
    });
    catalog.EditTestConfigurations(cn_);
}

TEST_P(Editors3, AddNewAsksAndSavingNeedsAStationType) {
    Variant c1 = Configuration("C1");
    auto w = OpenConfigurations();
    EXPECT_EQ(S(w->windowTitle()), "C1");
    EXPECT_FALSE(w->Modified());
    EXPECT_EQ(S(w->cboStationType->currentText()), "Standard Station");
    EXPECT_FALSE(ButtonEnabled(w->tbrTestConfiguration, "Update"));
    // setText does not emit editingFinished, so the signal is emitted by hand to stand for leaving
    // the field. The edit reaches the row only through that signal.
    w->txtTestType->setText("Changed");
    emit w->txtTestType->editingFinished();
    EXPECT_TRUE(w->Modified());
    EXPECT_TRUE(ButtonEnabled(w->tbrTestConfiguration, "Update"));

    // No drops the edit "Changed" before the new row is added, so C1 still has "T" in the
    // database.
    script_.answer(ui::Answer::No);
    w->ClickRecordButton("AddNew");
    EXPECT_EQ(LastShown().title, "Test Configuration Modified");
    EXPECT_EQ(S(w->txtConfiguration->text()), "New Test Configuration");
    EXPECT_EQ(S(w->cboStationType->currentText()), "");
    // Update is enabled for a new row before the user has typed anything, so a row with just the
    // default label can be saved.
    EXPECT_TRUE(ButtonEnabled(w->tbrTestConfiguration, "Update"));
    EXPECT_EQ(Cell("SELECT [TestType] FROM [Test Configuration] WHERE [TestConfigurationID] = ?", {c1}).ToString(),
              "T");

    // The empty station type box stops the save before anything is written, hence the count of 1.
    // The new row stays pending, and the second Update below saves it.
    script_.answer(ui::Answer::OK);
    w->ClickRecordButton("Update");
    EXPECT_EQ(LastShown().prompt, "Please specify a valid test station type.");
    EXPECT_EQ(Count("[Test Configuration]"), 1);

    w->cboStationType->setCurrentIndex(0);
    w->ClickRecordButton("Update");
    EXPECT_EQ(Count("[Test Configuration]"), 2);
    // The pending row had no key; after the save the window must know the one it was given.
    EXPECT_FALSE(w->CurrentConfiguration().IsNull());
    EXPECT_FALSE(w->Modified());
    EXPECT_FALSE(ButtonEnabled(w->tbrTestConfiguration, "Update"));

    // Moving past the last row stays on it; past the first stays on it.
    w->ClickRecordButton("MoveNext");
    EXPECT_EQ(S(w->txtConfiguration->text()), "New Test Configuration");
    w->ClickRecordButton("MoveFirst");
    w->ClickRecordButton("MovePrevious");
    EXPECT_EQ(S(w->txtConfiguration->text()), "C1");
}

TEST_P(Editors3, FailedFieldWriteKeepsEarlierEdits) {
    Variant c1 = Configuration("C1");
    Variant td1 = Definition("TD1");
    LinkDefinition(c1, td1, 1, Variant(true));
    // A read-only recordset refuses every field write.
    auto rs = std::make_shared<Recordset>();
    rs->Open("SELECT * FROM [Test Configuration]", cn_, CursorType::Static, LockType::ReadOnly, CommandType::Text);
    frmTestConfigEditor w;
    w.SetRecordset(rs);
    EXPECT_FALSE(w.Modified());
    w.ClickListEntry(1);
    // Repeat changes the list in the window and not the recordset, so it works even on a read-only
    // row and leaves a genuine unsaved edit.
    w.ClickListButton("Repeat");
    EXPECT_TRUE(w.Modified());
    w.txtTestType->setText("Refused");
    // The answer must be queued before the signal, since the failed write shows its message while
    // the signal is being handled.
    script_.answer(ui::Answer::OK);
    emit w.txtTestType->editingFinished();
    EXPECT_EQ(LastShown().title, "Test Station");
    // Handling the refused write must not reset the modified state, or the repeated list entry
    // would be lost without a question.
    EXPECT_TRUE(w.Modified());
    EXPECT_TRUE(ButtonEnabled(w.tbrTestConfiguration, "Update"));
}

TEST_P(Editors3, SequenceListSavesMarksOrderAndOrphans) {
    Variant c1 = Configuration("C1");
    Variant td1 = Definition("TD1"), td2 = Definition("TD2"), td3 = Definition("TD3");
    LinkDefinition(c1, td1, 3, Variant(true));
    // A Null mark is shown as unchecked, the same as false.
    LinkDefinition(c1, td2, 7, Variant::Null());
    auto w = OpenConfigurations();
    auto* list = w->lvwTestDefinitions;
    ASSERT_EQ(Entries(list), (std::vector<std::string>{"TD1", "TD2"}));
    EXPECT_EQ(list->topLevelItem(0)->checkState(0), Qt::Checked);
    EXPECT_EQ(list->topLevelItem(1)->checkState(0), Qt::Unchecked);
    // Filling the list sets check marks too, and this must not count as an edit by the user.
    EXPECT_FALSE(w->Modified());

    // Clearing a check mark is an edit.
    w->SetEntryChecked(1, false);
    EXPECT_TRUE(w->Modified());
    EXPECT_TRUE(ButtonEnabled(w->tbrTestConfiguration, "Update"));

    When<calvane::frmSelectKeyedRecord>([](calvane::frmSelectKeyedRecord& p) {
        // ClickRow counts from 0, so row 2 is the third definition, TD3.
        p.ClickRow(2);
        p.ClickSelect();
    });
    w->ClickListButton("Add");
    EXPECT_EQ(Entries(list), (std::vector<std::string>{"TD1", "TD2", "TD3"}));
    // New opens the test definition editor on a row of the configuration's station type.
    When<frmTestDefEditor>([](frmTestDefEditor& e) { e.ClickOK(); });
    // The new definition has no label, so clicking OK in its editor asks for one, and this is the
    // reply.
    script_.input(std::string("TD4"));
    w->ClickListButton("New");
    EXPECT_EQ(Entries(list), (std::vector<std::string>{"TD1", "TD2", "TD3", "TD4"}));
    Variant td4 = Cell("SELECT [TestDefinitionID] FROM [Test Definition] WHERE [Label] = ?", {Variant("TD4")});
    EXPECT_EQ(Cell("SELECT [CalvaneID] FROM [Test Definition] WHERE [Label] = ?", {Variant("TD4")}).ToLong(), 1);
    // TD2 is entry 2. Its removal leaves TD1, TD3, TD4, and repeating entry 1 then appends a
    // second TD1 at the end.
    w->ClickListEntry(2);
    script_.answer(ui::Answer::Yes);
    w->ClickListButton("Delete");
    EXPECT_EQ(LastShown().prompt, "Remove 'TD2' from the current test configuration?");
    w->ClickListEntry(1);
    w->ClickListButton("Repeat");

    // A rename is written at once and shown on every entry of that definition.
    w->ClickListEntry(1);
    EXPECT_TRUE(w->EndListLabelEdit("One"));
    EXPECT_EQ(Entries(list), (std::vector<std::string>{"One", "TD3", "TD4", "One"}));

    script_.answer(ui::Answer::Yes);  // the orphan question for TD2
    w->ClickRecordButton("Update");
    EXPECT_EQ(LastShown().title, "Orphaned Test Definition");
    // TD1 was unchecked earlier, so its first row ends in 0. Added, new and repeated entries start
    // checked: the repeat of the unchecked TD1 is stored with 1, so Repeat does not copy the mark.
    EXPECT_EQ(DefinitionLinks(c1),
              (std::vector<std::string>{K(td1) + ":1:0", K(td3) + ":2:1", K(td4) + ":3:1", K(td1) + ":4:1"}));
    // TD1 (now "One"), TD3 and TD4 remain; the Yes above deleted TD2.
    EXPECT_EQ(Count("[Test Definition]"), 3);
    // The list of removed definitions is emptied by the save, so the next Update does not ask
    // about TD2 again.
    EXPECT_EQ(w->Removed().Count(), 0u);
}

TEST_P(Editors3, ShallowAndDeepCopiesWithTheirLinks) {
    Variant c1 = Configuration("C1");
    Variant td1 = Definition("TD1");
    LinkDefinition(c1, td1, 1, Variant(true));
    // The same definition is linked twice with different marks, to show that a copy keeps both
    // rows, their order and their marks.
    LinkDefinition(c1, td1, 2, Variant(false));
    auto w = OpenConfigurations();
    CopyMethod(false);
    w->ClickRecordButton("Copy");
    Variant shallow = w->CurrentConfiguration();
    ASSERT_NE(K(shallow), K(c1));
    EXPECT_EQ(S(w->txtConfiguration->text()), "Copy of C1");
    EXPECT_EQ(S(w->txtTestType->text()), "T");
    // A shallow copy gets link rows of its own, but they point to the same TD1.
    EXPECT_EQ(DefinitionLinks(shallow), (std::vector<std::string>{K(td1) + ":1:1", K(td1) + ":2:0"}));

    CopyMethod(true);
    // The window moved to the shallow copy, so this copies the copy; hence the doubled "Copy of"
    // in the label.
    w->ClickRecordButton("Copy");
    Variant deep = w->CurrentConfiguration();
    EXPECT_EQ(S(w->txtConfiguration->text()), "Copy of Copy of C1");
    // The copying goes by link row and not by distinct definition: TD1 and its two separate copies
    // make 3.
    EXPECT_EQ(Count("[Test Definition]"), 3);  // linked twice, copied twice
    auto links = DefinitionLinks(deep);
    ASSERT_EQ(links.size(), 2u);
    // The colon is part of the prefix, so that key 1 does not match a link text of key 12, such as
    // "12:1:1".
    EXPECT_EQ(links[0].rfind(K(td1) + ":", 0), std::string::npos);
    EXPECT_EQ(Entries(w->lvwTestDefinitions), (std::vector<std::string>{"Copy of TD1", "Copy of TD1"}));

    // A configuration without test definitions is copied, and the window says so.
    Variant bare = Configuration("Bare");
    // "Bare" was inserted past the window's recordset, so the window sees it only after a requery.
    w->ClickRecordButton("Requery");
    w->ClickRecordButton("MoveLast");
    ASSERT_EQ(K(w->CurrentConfiguration()), K(bare));
    CopyMethod(false);
    script_.answer(ui::Answer::OK);
    w->ClickRecordButton("Copy");
    EXPECT_NE(LastShown().prompt.find("lists no test definitions"), std::string::npos);
    EXPECT_EQ(S(w->txtConfiguration->text()), "Copy of Bare");

    // Cancelled copy method: nothing written.
    const int64_t before = Count("[Test Configuration]");
    // Cancelling the method window ends the copy before any row is added, so the count stays the
    // same.
    When<calvane::frmCopyMethod>([](calvane::frmCopyMethod& d) { d.ClickCancel(); });
    w->ClickRecordButton("Copy");
    EXPECT_EQ(Count("[Test Configuration]"), before);
}

TEST_P(Editors3, DeletingRowsAndTheirLinks) {
    Variant c1 = Configuration("C1"), c2 = Configuration("C2");
    Variant td1 = Definition("TD1");
    LinkDefinition(c2, td1, 1, Variant(true));
    auto w = OpenConfigurations();
    // Goes to C2, the row that has the link to TD1.
    w->ClickRecordButton("MoveLast");
    script_.answer(ui::Answer::Yes).answer(ui::Answer::No);  // delete; keep TD1
    w->ClickRecordButton("Delete");
    EXPECT_EQ(LastShown().title, "Orphaned Test Definition");
    // The link rows go with their configuration, even though the answer No keeps the definition
    // itself.
    EXPECT_EQ(Count("[Test Definition Link]"), 0);
    EXPECT_EQ(Count("[Test Definition]"), 1);
    EXPECT_EQ(S(w->txtConfiguration->text()), "C1");  // the row before the last

    // One answer is enough here: C1 has no links, so no orphan question follows the delete
    // question.
    script_.answer(ui::Answer::Yes);
    w->ClickRecordButton("Delete");
    EXPECT_EQ(Count("[Test Configuration]"), 0);
    // Deleting the last row brings the window back to the state it has when opened on an empty
    // recordset.
    EXPECT_EQ(S(w->windowTitle()), "Test Configurations");
    EXPECT_FALSE(w->txtConfiguration->isEnabled());
    EXPECT_FALSE(ButtonEnabled(w->tbrTestConfiguration, "Delete"));

    // A new, never written row is only cancelled.
    w->ClickRecordButton("AddNew");
    script_.answer(ui::Answer::Yes);
    w->ClickRecordButton("Delete");
    EXPECT_EQ(Count("[Test Configuration]"), 0);
    // Closes without a scripted answer: the cancelled row leaves nothing to save.
    EXPECT_TRUE(w->ClickClose());
}

TEST_P(Editors3, ClosingWithoutSavingLeavesRemovedDefinitionsAlone) {
    Variant c1 = Configuration("C1");
    Variant td1 = Definition("TD1");
    LinkDefinition(c1, td1, 1, Variant(true));
    auto w = OpenConfigurations();
    w->ClickListEntry(1);
    script_.answer(ui::Answer::Yes);
    w->ClickListButton("Delete");
    // The removal exists only in the window's list so far. With No the link row stays stored, so
    // TD1 is still in use and must not be offered for deletion.
    script_.answer(ui::Answer::No);  // do not save: no orphan question either
    EXPECT_TRUE(w->ClickClose());
    // The save question is the last message shown, which proves that no orphan question came after
    // it.
    EXPECT_EQ(LastShown().title, "Test Configuration Modified");
    EXPECT_EQ(DefinitionLinks(c1), (std::vector<std::string>{K(td1) + ":1:1"}));
    EXPECT_EQ(Count("[Test Definition]"), 1);
}

TEST_P(Editors3, StationTypeBox) {
    Configuration("C1");
    // No station type 77 is ever inserted. The last part of the test moves to this row.
    Configuration("C2", Variant(int32_t{77}));
    auto w = OpenConfigurations();
    auto* box = w->cboStationType;

    // Another letter case selects the entry; no row is added.
    box->setEditText("standard STATION");
    EXPECT_TRUE(w->ValidateStationType());
    // The typed text is replaced by the spelling of the list entry.
    EXPECT_EQ(S(box->currentText()), "Standard Station");
    EXPECT_EQ(Count("[Test Station]"), 1);

    // A new name: No keeps the focus after the critical message.
    box->setEditText("  Rig B  ");
    // Answers are used in the order they are queued: No to adding the name, then OK for the
    // message that follows.
    script_.answer(ui::Answer::No).answer(ui::Answer::OK);
    EXPECT_FALSE(w->ValidateStationType());
    EXPECT_EQ(LastShown().prompt, "You must specify a new or existing test station type.");
    // Yes adds it without the blanks and makes it the row's station type.
    script_.answer(ui::Answer::Yes);
    // The box still holds the refused "  Rig B  ", so validating again asks the same question
    // without typing it anew.
    EXPECT_TRUE(w->ValidateStationType());
    EXPECT_EQ(script_.shown()[script_.shown().size() - 1].prompt,
              "The test station type 'Rig B' is not currently in the list.\r\n"
              "Do you wish to add 'Rig B' as a new test station type?");
    // Looks up the label by the value now on the row, which proves that the row points to the
    // newly added station type.
    EXPECT_EQ(Cell("SELECT [Label] FROM [Test Station] WHERE [CalvaneID] = ?", {w->CurrentStationTypeValue()})
                  .ToString(),
              "Rig B");
    EXPECT_TRUE(w->Modified());

    // Esc restores the shown name; with another field edited the row stays modified.
    w->StationKeyPress(27);
    EXPECT_EQ(S(box->currentText()), "Standard Station");
    // The station type was the only edit, so undoing it leaves the row unmodified. Below, the edit
    // of txtTestType survives Esc and keeps it modified.
    EXPECT_FALSE(w->Modified());
    w->txtTestType->setText("X");
    emit w->txtTestType->editingFinished();
    box->setEditText("Other");
    w->StationKeyPress(27);
    EXPECT_TRUE(w->Modified());

    // An empty text leaves the station type as it was.
    box->setEditText("   ");
    // No answer is scripted: blanks alone are accepted without a question and add no station type.
    EXPECT_TRUE(w->ValidateStationType());

    // A row whose station type is missing: the integrity message and an empty box.
    script_.answer(ui::Answer::No);  // do not save the edits
    // Second in the queue: the save question takes the No, then the integrity message for C2 takes
    // this OK.
    script_.answer(ui::Answer::OK);
    w->ClickRecordButton("MoveNext");
    EXPECT_EQ(LastShown().title, "Integrity Violation");
    EXPECT_EQ(S(box->currentText()), "");
    // The box is empty, but the stored 77 stays on the row, so merely showing a row must not write
    // the box back to it.
    EXPECT_EQ(w->CurrentStationTypeValue().ToLong(), 77);
}

// A TEST_P suite runs only once it is instantiated. This does so for both databases, so the
// expected values above must hold on each of them.
DATA_ON_BOTH_BACKENDS(Editors3);

}  // namespace
