/*
 * Edits one test definition row on two tab pages: the row's own fields with two linked records,
 * and the ordered list of group test definitions. The constructor builds the controls and wires
 * them to the handlers; the overridden RecordEditor steps fill them from rs_ and store them again.
 * Link keys are held in excitation_ and temperature_ and the list in groups_, apart from the bound
 * fields, so saving has to write them separately. The row is saved first, then the group links are
 * rewritten, and last come the records that were unlinked during the edit, which are deleted if
 * orphaned.
 */
#include "calvane/editors/frmTestDefEditor.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "calvane/editors/TestCatalogTables.h"
#include "platform/ui/ui.h"

namespace calvane {

using CalvaneCommon::Present;

namespace {
// An Empty variant is one that was not given a value; the link columns store that as Null, and
// other values pass through unchanged.
Variant NullIfEmpty(const Variant& v) { return v.IsEmpty() ? Variant::Null() : v; }
}  // namespace

// Creation order matters here: the pages come before the controls on them, and the controls before
// the layouts, bindings, filters and connections that use their pointers.
frmTestDefEditor::frmTestDefEditor(QWidget* parent)
    : RecordEditor("frmTestDefEditor", "Test Definition", "TestDefinitionID", parent),
      groups_({"[Group Test Definition]", "GroupTestDefinitionID", "No Group Test Definitions",
               "The selected group test definition cannot be found.", "frmGroupTestDefinition",
               "Calvane.frmTestDefEditor", "", false}) {
    // The text boxes don't exist yet, so the last member of both links starts as nullptr and is
    // set once the boxes have been created.
    excitation_ = RecordLink{"[Excitation Test]", "ExcitationTestID", "frmExcitationTestEditor", Variant(), nullptr};
    temperature_ =
        RecordLink{"[Temperature Profile]", "TemperatureProfileID", "frmTemperatureProfile", Variant(), nullptr};

    tabStrip = new QTabBar(this);
    tabStrip->setObjectName("tabStrip");
    tabStrip->addTab("Test Definition");
    tabStrip->addTab("Group Test Definitions");
    MakeTabPages(this, fraTabStrip);
    QFrame* page0 = fraTabStrip[0];
    lblExcitationTest = new QLabel("Master Excitation Test:", page0);
    lblExcitationTest->setObjectName("lblExcitationTest");
    txtExcitationTest = new QLineEdit(page0);
    txtExcitationTest->setObjectName("txtExcitationTest");
    txtExcitationTest->setReadOnly(true);
    const std::vector<std::pair<std::string, std::string>> linkButtons = {
        {"New", "New"}, {"Select", "Select"}, {"Rename", "Rename"}, {"Open", "Open"}, {"Copy", "Copy"}, {"Delete", "Delete"}};
    tbrExcitationTest = MakeButtonToolbar(page0, "tbrExcitationTest", linkButtons,
                                          [this](const std::string& k) { ClickLinkButton("tbrExcitationTest", k); });
    lblTemperatureProfile = new QLabel("Temperature Profile:", page0);
    lblTemperatureProfile->setObjectName("lblTemperatureProfile");
    txtTemperatureProfile = new QLineEdit(page0);
    txtTemperatureProfile->setObjectName("txtTemperatureProfile");
    txtTemperatureProfile->setReadOnly(true);
    tbrTemperatureProfile = MakeButtonToolbar(page0, "tbrTemperatureProfile", linkButtons,
                                              [this](const std::string& k) { ClickLinkButton("tbrTemperatureProfile", k); });
    chkCyclePressureAsync = new QCheckBox("Cycle Pressure and Temperature Simultaneously", page0);
    chkCyclePressureAsync->setObjectName("chkCyclePressureAsync");
    lblDescription = new QLabel("Description:", page0);
    lblDescription->setObjectName("lblDescription");
    txtDescription = new QPlainTextEdit(page0);
    txtDescription->setObjectName("txtDescription");
    excitation_.text = txtExcitationTest;
    temperature_.text = txtTemperatureProfile;

    auto* g0 = new QGridLayout(page0);
    g0->addWidget(lblExcitationTest, 0, 0);
    g0->addWidget(txtExcitationTest, 0, 1);
    g0->addWidget(tbrExcitationTest, 0, 2);
    g0->addWidget(lblTemperatureProfile, 1, 0);
    g0->addWidget(txtTemperatureProfile, 1, 1);
    g0->addWidget(tbrTemperatureProfile, 1, 2);
    g0->addWidget(chkCyclePressureAsync, 2, 0, 1, 3);
    g0->addWidget(lblDescription, 3, 0);
    g0->addWidget(txtDescription, 4, 0, 1, 3);

    // These callbacks read rs_ when they are called, not now, so they work with the recordset the
    // window gets later. The stationType one needs rs_ to be set by the time the list uses it.
    groups_.connection = [this] { return ActiveConnection(); };
    groups_.stationType = [this] { return rs_->Value("CalvaneID"); };
    groups_.copy = [this](const Variant& key) {
        return tspSpecifications->CopyGroupTestDefinition(ActiveConnection(), key);
    };
    groups_.MakePage(fraTabStrip[1], "tbrGroupOptions", "lvwGroupTestDefinitions",
                     {{"New", "New Group Test Definition"},
                      {"Add", "Select Group Test Definition"},
                      {"Open", "Edit Group Test Definition"},
                      {"Delete", "Delete Group Test Definition"},
                      {"Copy", "Copy Group Test Definition"},
                      {"Repeat", "Repeat Group Test Definition"},
                      {"MoveUp", "Move Group Test Definition Up"},
                      {"MoveDown", "Move Group Test Definition Down"}},
                     [this](const std::string& k) { ClickGroupButton(k); });
    // MakePage creates the toolbar and the list, so these pointers can be taken only after it; the
    // layout, the signal connections and EnableControls rely on them.
    tbrGroupOptions = groups_.toolbar;
    lvwGroupTestDefinitions = groups_.list;

    MakeButtons();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabStrip);
    // Both pages sit in the same layout. ClickTab hides the page that was visible before it shows
    // the other, and a hidden widget takes no room.
    layout->addWidget(fraTabStrip[0]);
    layout->addWidget(fraTabStrip[1]);
    layout->addLayout(RightAlignedButtons({cmdOK, cmdCancel}));

    description_ = new TextFieldBinding(this);
    description_->Bind(txtDescription, "Description");

    txtExcitationTest->installEventFilter(this);
    txtTemperatureProfile->installEventFilter(this);
    txtDescription->installEventFilter(this);
    // Qt counts tabs and items from 0, the Click methods from 1, so the first tab arrives as
    // ClickTab(1). The signal used is the click, not the index change, so the setCurrentIndex call
    // inside ClickTab doesn't come back here.
    connect(tabStrip, &QTabBar::tabBarClicked, this, [this](int index) { ClickTab(index + 1); });
    connect(lvwGroupTestDefinitions, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
        ClickGroupList(lvwGroupTestDefinitions->indexOfTopLevelItem(item) + 1);
    });
    connect(lvwGroupTestDefinitions, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem* item, int column) { groups_.ItemChanged(item, column); });
}

frmTestDefEditor::~frmTestDefEditor() = default;

std::shared_ptr<data::Connection> frmTestDefEditor::ActiveConnection() const {
    return rs_ ? rs_->ActiveConnection() : nullptr;
}

// ---- The set-up sequence

void frmTestDefEditor::WriteDefaults() {
    if (rs_->Value("TemperatureProfileID").IsEmpty()) rs_->SetValue("TemperatureProfileID", Variant::Null());
    SetDefault("CyclePressureAsync", Variant(false));
    if (rs_->Value("ExcitationTestID").IsEmpty()) rs_->SetValue("ExcitationTestID", Variant::Null());
}

// The check box is bound directly. The description goes through its own binding, which must have
// the recordset before it can show the text; ReadyToSave later writes that text back.
void frmTestDefEditor::BindControls() {
    if (!Loaded() || !RowPresent()) return;
    Bind(chkCyclePressureAsync, "CyclePressureAsync");
    description_->SetRecordset(rs_);
    description_->Show();
}

void frmTestDefEditor::AfterSetUp() {
    ShowLinkedRecords();
    FillGroupList();
}

// Shows the page of the tab that is current when the window opens; the index is raised by one
// because ClickTab counts from 1.
void frmTestDefEditor::AfterLoad() { ClickTab(tabStrip->currentIndex() + 1); }

// Loads the two link keys from the row as well as showing their labels. WriteUnboundValues stores
// these same keys on OK, so without this step a row's existing links would be overwritten with
// Null.
void frmTestDefEditor::ShowLinkedRecords() {
    if (!Loaded() || !rs_) return;
    if (!RowPresent()) return;
    temperature_.key = CalvaneCommon::ShowLinkedLabel(*rs_, temperature_.table, temperature_.keyField,
                                                      txtTemperatureProfile);
    RefreshLinkToolbar(tbrTemperatureProfile, temperature_.key);
    excitation_.key =
        CalvaneCommon::ShowLinkedLabel(*rs_, excitation_.table, excitation_.keyField, txtExcitationTest);
    RefreshLinkToolbar(tbrExcitationTest, excitation_.key);
}

// Without a row the input controls and OK are disabled. The link toolbars go through
// RefreshLinkToolbar instead, since their buttons depend on the link as well as on the row.
void frmTestDefEditor::EnableControls() {
    if (!Loaded()) return;
    const bool e = RowPresent();
    lblTemperatureProfile->setEnabled(e);
    txtTemperatureProfile->setEnabled(e);
    RefreshLinkToolbar(tbrTemperatureProfile, temperature_.key);
    lblExcitationTest->setEnabled(e);
    txtExcitationTest->setEnabled(e);
    RefreshLinkToolbar(tbrExcitationTest, excitation_.key);
    for (QWidget* w : std::initializer_list<QWidget*>{chkCyclePressureAsync, lblDescription, txtDescription, cmdOK})
        w->setEnabled(e);
    RefreshGroupButtons();
    lvwGroupTestDefinitions->setEnabled(e);
}

void frmTestDefEditor::RefreshLinkToolbar(QToolBar* toolbar, const Variant& linkKey) {
    if (!Loaded()) return;
    const bool e = RowPresent();
    EnableToolButton(toolbar, "", e);
    // These four act on the linked record and so need one. New and Select are left out because
    // they are the way to get a link when there is none.
    for (const char* k : {"Rename", "Open", "Copy", "Delete"}) EnableToolButton(toolbar, k, e && !linkKey.IsNull());
}

void frmTestDefEditor::RefreshGroupButtons() {
    if (!Loaded()) return;
    groups_.RefreshButtons(RowPresent());
}

// ---- Links

void frmTestDefEditor::ClickLinkButton(const std::string& toolbar, const std::string& key) {
    const bool isExcitation = toolbar == "tbrExcitationTest";
    // References, so that a new key or a noted unlinked record lands in the window's own members,
    // where saving looks for them.
    RecordLink& link = isExcitation ? excitation_ : temperature_;
    auto& unlinked = isExcitation ? unlinkedExcitation_ : unlinkedTemperature_;
    QToolBar* bar = isExcitation ? tbrExcitationTest : tbrTemperatureProfile;
    try {
        if (!RowPresent()) return;
        if (key == "Copy") {
            if (!Present(link.key)) return;
            Variant copy = tspSpecifications->CopyRecord(ActiveConnection(), link.table, link.keyField, link.key);
            // A copy that failed keeps the link as it was instead of clearing it.
            if (Present(copy)) {
                link.key = copy;
                // ShowLinkedLabel is given the recordset rather than the key, so the copy's key
                // must be in the row before the label is shown.
                rs_->SetValue(link.keyField, copy);
                CalvaneCommon::ShowLinkedLabel(*rs_, link.table, link.keyField, link.text);
            }
        } else {
            RunLinkButton(key, rs_.get(), link, unlinked);
        }
        RefreshLinkToolbar(bar, link.key);
    } catch (...) {
        CalvaneCommon::ShowErrorMessage();
    }
}

// Clears the link in the window only. The row isn't passed along here; it gets the cleared key
// from WriteUnboundValues.
void frmTestDefEditor::LinkKeyDown(QLineEdit* box, int keyCode) {
    if (keyCode != 46) return;
    if (box == txtExcitationTest)
        CalvaneCommon::ClearLinkedRecord(excitation_.key, txtExcitationTest, unlinkedExcitation_);
    else if (box == txtTemperatureProfile)
        CalvaneCommon::ClearLinkedRecord(temperature_.key, txtTemperatureProfile, unlinkedTemperature_);
}

bool frmTestDefEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == txtDescription && event->type() == QEvent::FocusIn) txtDescription->selectAll();
    if (watched == txtExcitationTest || watched == txtTemperatureProfile) {
        auto* box = static_cast<QLineEdit*>(watched);
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
            // Qt's own code for Delete is a different number, so the key is handed on as the 46
            // that LinkKeyDown tests for. Returning true ends the event here.
            LinkKeyDown(box, 46);
            return true;
        }
        if (event->type() == QEvent::FocusIn) CalvaneCommon::SelectAllText(box);
    }
    return RecordEditor::eventFilter(watched, event);
}

// ---- The group list

void frmTestDefEditor::FillGroupList() {
    if (!Loaded()) return;
    // Emptied before the checks, so that a missing row, or a new one without a key yet, leaves an
    // empty list and not the previous row's entries.
    groups_.Clear();
    if (!RowPresent()) return;
    Variant id = rs_->Value("TestDefinitionID");
    if (!Present(id)) return;
    auto links = ActiveConnection()->Query(kSelectGroupTestDefinitionLinks, {id});
    groups_.Fill(*links);
}

void frmTestDefEditor::ClickGroupList(int position) {
    groups_.Click(position);
    // The buttons are refreshed after the click, when the list already knows its new selection.
    RefreshGroupButtons();
}

void frmTestDefEditor::ClickGroupButton(const std::string& key) {
    try {
        if (!RowPresent()) return;
        groups_.Run(key);
        RefreshGroupButtons();
    } catch (...) {
        CalvaneCommon::ShowErrorMessage();
    }
}

bool frmTestDefEditor::EndGroupLabelEdit(const std::string& newText) { return groups_.EndLabelEdit(newText); }

// ---- OK, tabs

bool frmTestDefEditor::ReadyToSave() {
    // The description's binding holds the text until it is written back, so this must happen
    // before the row is saved. Nothing here refuses the save.
    if (RowPresent()) description_->WriteBack();
    return true;
}

// Puts the link keys into the row, including a link cleared with the Delete key, which has changed
// only the window's members until now.
void frmTestDefEditor::WriteUnboundValues() {
    rs_->SetValue("ExcitationTestID", NullIfEmpty(excitation_.key));
    rs_->SetValue("TemperatureProfileID", NullIfEmpty(temperature_.key));
}

// Replaces the stored links with the keys now in the list, in list order. The link rows refer to
// this test definition, so it needs key_, and does nothing while that is missing.
void frmTestDefEditor::RewriteGroupLinks() {
    auto connection = ActiveConnection();
    if (!rs_ || !Present(key_) || !connection) return;
    // One transaction: a failure leaves the stored list as it was.
    RewriteGroupTestDefinitionLinks(*connection, key_, groups_.Keys());
}

void frmTestDefEditor::AfterSave() {
    auto connection = ActiveConnection();
    // The links must be rewritten before the deletions, or a removed group would still be held by
    // its old link row. If 5 was taken out of the list 3, 5, 7, the links become 3 and 7, and then
    // 5 is checked for being orphaned.
    RewriteGroupLinks();
    for (const auto& k : groups_.Removed().Keys()) tspSpecifications->DeleteOrphanedGroupTestDefinition(connection, k);
    for (const auto& k : unlinkedExcitation_.Keys()) tspSpecifications->DeleteOrphanedExcitationTest(connection, k);
    for (const auto& k : unlinkedTemperature_.Keys()) tspSpecifications->DeleteOrphanedTemperatureProfile(connection, k);
}

// Forgets the page, so the next ClickTab starts with none to hide.
void frmTestDefEditor::OnClosed() { visiblePage_ = nullptr; }

// For index 2 with the first tab showing, page 0 is hidden, the tab strip moves from 0 to 1 and
// fraTabStrip[1] is shown. The strip is set only when it differs, as after a call from code
// instead of a click.
void frmTestDefEditor::ClickTab(int index) {
    try {
        if (visiblePage_) visiblePage_->hide();
        if (index >= 1 && index <= 2) {
            if (tabStrip->currentIndex() != index - 1) tabStrip->setCurrentIndex(index - 1);
            visiblePage_ = fraTabStrip[index - 1];
            visiblePage_->show();
        }
    } catch (...) {
        CalvaneCommon::ShowErrorMessage();
    }
}

namespace {
// The initializer runs when the library is loaded and registers a maker under the form's name, so
// the window can be opened by that name. Each call of the maker creates a new window; the constant
// itself isn't read, hence maybe_unused.
[[maybe_unused]] const bool registeredTestDefEditor = [] {
    RegisterEditorForm("frmTestDefEditor", [] { return std::make_unique<frmTestDefEditor>(); });
    return true;
}();
}  // namespace

}  // namespace calvane
