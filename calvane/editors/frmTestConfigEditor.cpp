/*
 * Runs a modal window over a recordset that its opener supplies, showing one row at a time with
 * its ordered list of test definitions. Field edits go into the recordset's pending row, while the
 * station type and the list are held in the window until SaveConfiguration writes them. Commands
 * that leave a row first pass QuerySaveChanges, then move the recordset, then call
 * ShowCurrentRecord to refill the controls. IsLoaded holds back display work until Load has run,
 * and IsModified drives both the save question and the Save button. Removed definitions are
 * checked for deletion only after the link rows have been rewritten or deleted.
 */
#include "calvane/editors/frmTestConfigEditor.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "calvane/editors/TestCatalogTables.h"
#include "calvane/editors/frmCopyMethod.h"
#include "calvane/engine/CatalogSupport.h"
#include "platform/ui/ui.h"

namespace calvane {

using CalvaneCommon::Positioned;
using CalvaneCommon::Present;
using data::CommandType;
using data::CursorType;
using data::LockType;

// Order matters here: MakeTabPages supplies the two frames that the page builders fill, and
// ConnectControls comes last because it uses controls from both pages, including the list widget
// that list_ creates. No row is shown yet; that waits for SetRecordset or Load.
frmTestConfigEditor::frmTestConfigEditor(QWidget* parent)
    : QDialog(parent),
      list_({"[Test Definition]", "TestDefinitionID", "No Test Definitions",
             "The selected test definition cannot be found.", "frmTestDefEditor", "Calvane.frmTestConfigEditor",
             "PerformTest", true}) {
    setObjectName("frmTestConfigEditor");
    setWindowTitle("Test Configurations");
    setModal(true);

    tbrTestConfiguration = MakeButtonToolbar(this, "tbrTestConfiguration",
                                             {{"AddNew", "New Test Configuration"},
                                              {"Copy", "Copy Test Configuration"},
                                              {"Update", "Save Test Configuration"},
                                              {"Delete", "Delete Test Configuration"},
                                              {"", ""},
                                              {"MoveFirst", "First Test Configuration"},
                                              {"MovePrevious", "Previous Test Configuration"},
                                              {"MoveNext", "Next Test Configuration"},
                                              {"MoveLast", "Last Test Configuration"},
                                              {"", ""},
                                              {"Requery", "Requery Database"}},
                                             [this](const std::string& k) { ClickRecordButton(k); });
    tabConfigs = new QTabBar(this);
    tabConfigs->setObjectName("tabConfigs");
    tabConfigs->addTab("Test Configuration Record");
    tabConfigs->addTab("Test Definitions");
    MakeTabPages(this, fraTabStrip);
    BuildRecordPage();
    BuildTestDefinitionPage();

    cmdClose = new QPushButton("Close", this);
    cmdClose->setObjectName("cmdClose");
    connect(cmdClose, &QPushButton::clicked, this, [this] { ClickClose(); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tbrTestConfiguration);
    layout->addWidget(tabConfigs);
    layout->addWidget(fraTabStrip[0]);
    layout->addWidget(fraTabStrip[1]);
    layout->addLayout(RightAlignedButtons({cmdClose}));

    // The binding ties three text boxes to row fields and reports each change through
    // FieldChangeComplete, so typed edits and SetField calls update the same flags. The station
    // type box is left out because its value reaches the row only on saving.
    fields_ = new TextFieldBinding(this);
    fields_->Bind(txtConfiguration, "Label");
    fields_->Bind(txtTestType, "TestType");
    fields_->Bind(txtDescription, "Description");
    fields_->onFieldChange = [this](bool ok) { FieldChangeComplete(ok); };

    ConnectControls();
}

// The first page: the row's label, test type, station type and description.
void frmTestConfigEditor::BuildRecordPage() {
    QFrame* page0 = fraTabStrip[0];
    lblConfiguration = new QLabel("Label:", page0);
    lblConfiguration->setObjectName("lblConfiguration");
    txtConfiguration = new QLineEdit(page0);
    txtConfiguration->setObjectName("txtConfiguration");
    lblTestType = new QLabel("Test Type:", page0);
    lblTestType->setObjectName("lblTestType");
    txtTestType = new QLineEdit(page0);
    txtTestType->setObjectName("txtTestType");
    lblStationType = new QLabel("Station Type:", page0);
    lblStationType->setObjectName("lblStationType");
    cboStationType = new QComboBox(page0);
    cboStationType->setObjectName("cboStationType");
    cboStationType->setEditable(true);
    cboStationType->setInsertPolicy(QComboBox::NoInsert);
    cboStationType->setCompleter(nullptr);
    lblDescription = new QLabel("Description:", page0);
    lblDescription->setObjectName("lblDescription");
    txtDescription = new QPlainTextEdit(page0);
    txtDescription->setObjectName("txtDescription");
    auto* g0 = new QGridLayout(page0);
    g0->addWidget(lblConfiguration, 0, 0);
    g0->addWidget(txtConfiguration, 0, 1);
    g0->addWidget(lblTestType, 1, 0);
    g0->addWidget(txtTestType, 1, 1);
    g0->addWidget(lblStationType, 2, 0);
    g0->addWidget(cboStationType, 2, 1);
    g0->addWidget(lblDescription, 3, 0);
    g0->addWidget(txtDescription, 4, 0, 1, 2);
}

// The second page: the row's ordered list of test definitions and its toolbar.
void frmTestConfigEditor::BuildTestDefinitionPage() {
    // These callbacks read the window's state when they are called, not now. The list therefore
    // follows a later change of recordset or station type without being told.
    list_.connection = [this] { return ActiveConnection(); };
    list_.stationType = [this] { return CurrentStationType; };
    list_.copy = [this](const Variant& key) { return tspSpecifications->CopyTestDefinition(ActiveConnection(), key); };
    list_.removing = [](QTreeWidgetItem* entry) {
        return ui::MsgBox("Remove '" + ui::S(entry->text(0)) + "' from the current test configuration?",
                          ui::Buttons::YesNo, ui::Icon::Question, "Delete Test Definition") == ui::Answer::Yes;
    };
    // List edits do not put the recordset into edit mode, so the window must be told of them
    // separately or they would be left without a save question.
    list_.edited = [this] { MarkModified(); };
    list_.MakePage(fraTabStrip[1], "tbrGroupOptions", "lvwTestDefinitions",
                   {{"New", "Add New Test Definition"},
                    {"Add", "Add Existing Test Definition"},
                    {"Open", "Open Selected Test Definition"},
                    {"Delete", "Remove Selected Test Definition"},
                    {"Copy", "Copies Selected Test Definition"},
                    {"Repeat", "Repeats Selected Test Definition"},
                    {"MoveUp", "Move Up Selected Test Definition"},
                    {"MoveDown", "Move Down Selected Test Definition"}},
                   [this](const std::string& k) { ClickListButton(k); });
    // Both members are only shortcuts to widgets made by MakePage, so they can be set only after
    // that call.
    tbrGroupOptions = list_.toolbar;
    lvwTestDefinitions = list_.list;
}

// The controls' events, and the keys of the edit boxes and the station box seen first here.
void frmTestConfigEditor::ConnectControls() {
    // Qt counts tabs from 0 and ClickTab from 1, so the second tab arrives as 2. The signal comes
    // from a mouse press only, so the setCurrentIndex call inside ClickTab does not bring it back
    // here.
    connect(tabConfigs, &QTabBar::tabBarClicked, this, [this](int index) { ClickTab(index + 1); });
    connect(txtConfiguration, &QLineEdit::editingFinished, this, [this] { ShowCaption(); });
    for (QWidget* w : std::initializer_list<QWidget*>{txtConfiguration, txtTestType, txtDescription})
        w->installEventFilter(this);
    connect(lvwTestDefinitions, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
        // Positions are 1-based. An item that is not at the top level has index -1 and becomes 0,
        // the value for empty space.
        ClickListEntry(lvwTestDefinitions->indexOfTopLevelItem(item) + 1);
    });
    connect(lvwTestDefinitions, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem* item, int column) { list_.ItemChanged(item, column); });
    connect(cboStationType, &QComboBox::editTextChanged, this, [this] { StationTextChanged(); });
    connect(cboStationType, &QComboBox::currentIndexChanged, this, [this](int i) { StationEntrySelected(i); });
    // An editable combo box contains a line edit of its own, so the filter goes on both to see
    // events sent to either.
    cboStationType->installEventFilter(this);
    if (cboStationType->lineEdit()) cboStationType->lineEdit()->installEventFilter(this);
}

frmTestConfigEditor::~frmTestConfigEditor() { mpRecordset.reset(); }

// This is the guard to use before reading or writing row values. A recordset may be set and still
// have no current row, as when it is empty.
bool frmTestConfigEditor::CurrentRow() const { return Positioned(mpRecordset.get()); }

// Null when no recordset is set, so callers that can run in that state must test the result.
std::shared_ptr<data::Connection> frmTestConfigEditor::ActiveConnection() const {
    return mpRecordset ? mpRecordset->ActiveConnection() : nullptr;
}

// ---- Recordset and load

void frmTestConfigEditor::SetRecordset(std::shared_ptr<data::Recordset> recordset) {
    // Handing over the same recordset again changes nothing, so edits in progress and the
    // displayed list stay as they are.
    if (recordset == mpRecordset) return;
    mpRecordset = std::move(recordset);
    fields_->SetRecordset(mpRecordset);
    ApplyRecordDefaults();
    // On first use the defaults were written before IsLoaded was set, when FieldChangeComplete
    // ignores changes. The flags are therefore read from the recordset's edit mode, which also
    // picks up a new row the opener has already begun.
    ReadEditState();
    // Showing the caption loads the window, which shows the row itself.
    const bool loading = !IsLoaded;
    // Load sets IsLoaded, so the test above has to come first. For a window already loaded this
    // call does nothing, and the calls after the return refresh it instead.
    Load();
    ShowCaption();
    if (loading) return;
    BindRecordFields();
    EnableRecordControls();
    ShowStationType();
    LoadTestDefinitionList();
}

void frmTestConfigEditor::Load() {
    if (IsLoaded) return;
    // Set before the calls below, because the binding, enabling and list methods return at once
    // while it is false. Station types are filled in before the row's own type is shown.
    IsLoaded = true;
    FillStationTypes();
    BindRecordFields();
    EnableRecordControls();
    ShowStationType();
    LoadTestDefinitionList();
    ClickTab(tabConfigs->currentIndex() + 1);
}

void frmTestConfigEditor::ShowModal() {
    Load();
    // Cleared so that a window closed once can be shown again and will ask about unsaved changes
    // on its next close.
    closed_ = false;
    RunModal(*this);
}

// Fills in a label and creation date only where the row has none. Both go through SetField, so in
// a loaded window a freshly added row counts as modified before the user types anything. The key
// may still be absent for such a row; SaveConfiguration then reads it after the update.
void frmTestConfigEditor::ApplyRecordDefaults() {
    if (!CurrentRow()) return;
    CurrentConfigurationID = mpRecordset->Value("TestConfigurationID");
    if (!Present(mpRecordset->Value("Label"))) SetField("Label", Variant("New Test Configuration"));
    if (!Present(mpRecordset->Value("DateCreated"))) SetField("DateCreated", Variant(catalog::Now()));
}

void frmTestConfigEditor::ReadEditState() {
    IsModified = CurrentRow() && mpRecordset->Mode() != data::EditMode::None;
    otherEdits_ = IsModified;
}

void frmTestConfigEditor::ShowCurrentRecord() {
    // Cleared before the defaults are applied, because writing a default sets it again.
    otherEdits_ = false;
    ApplyRecordDefaults();
    ShowCaption();
    BindRecordFields();
    EnableRecordControls();
    ShowStationType();
    LoadTestDefinitionList();
}

void frmTestConfigEditor::ShowCaption() {
    // The general title is set first so that a row without a label, or no row at all, does not
    // keep the previous row's caption.
    setWindowTitle("Test Configurations");
    if (!CurrentRow()) return;
    Variant label = mpRecordset->Value("Label");
    if (Present(label)) setWindowTitle(ui::Q(label.ToString()));
}

void frmTestConfigEditor::BindRecordFields() {
    if (!IsLoaded || !mpRecordset) return;
    fields_->Show();
}

void frmTestConfigEditor::EnableRecordControls() {
    if (!IsLoaded) return;
    UpdateRecordToolbar();
    const bool e = CurrentRow();
    for (QWidget* w : std::initializer_list<QWidget*>{lblConfiguration, lblTestType, lblStationType, lblDescription,
                                                      txtConfiguration, txtTestType, txtDescription, cboStationType})
        w->setEnabled(e);
    UpdateListToolbar();
    lvwTestDefinitions->setEnabled(e);
}

// Previous and Next look only at their own end of the set. On row 1 of 3 BOF is still false, so
// Previous stays enabled; pressing it steps to BOF and ClickRecordButton returns to row 1. An
// empty set has both ends true, which disables all four move buttons.
void frmTestConfigEditor::UpdateRecordToolbar() {
    if (!IsLoaded) return;
    const bool set = mpRecordset != nullptr;
    EnableToolButton(tbrTestConfiguration, "", set);
    if (!set) return;
    const bool bof = mpRecordset->BOF(), eof = mpRecordset->EOF_();
    EnableToolButton(tbrTestConfiguration, "MoveFirst", !(bof && eof));
    EnableToolButton(tbrTestConfiguration, "MoveLast", !(bof && eof));
    EnableToolButton(tbrTestConfiguration, "MovePrevious", !bof);
    EnableToolButton(tbrTestConfiguration, "MoveNext", !eof);
    const bool row = CurrentRow();
    for (const char* k : {"Copy", "Update", "Delete"}) EnableToolButton(tbrTestConfiguration, k, row);
    // Narrows the state just set: with a row, Save is enabled only when something has changed.
    if (row) EnableToolButton(tbrTestConfiguration, "Update", IsModified);
}

// ---- Edits

void frmTestConfigEditor::FieldChangeComplete(bool ok) {
    // Changes made while the window is still loading are not the user's, so they leave the flags
    // alone.
    if (!IsLoaded) return;
    // A change that failed leaves the flag as it was: the row may still hold
    // earlier edits that the save question must not lose.
    if (ok) {
        IsModified = true;
        otherEdits_ = true;
    }
    UpdateRecordToolbar();
}

// Writes straight to the row, so the caller must have checked CurrentRow. A failure refreshes the
// toolbar and is thrown on, which stops SaveConfiguration before it updates the row.
void frmTestConfigEditor::SetField(const std::string& name, const Variant& value) {
    try {
        mpRecordset->SetValue(name, value);
    } catch (...) {
        FieldChangeComplete(false);
        throw;
    }
    FieldChangeComplete(true);
}

// Used for edits that leave the recordset untouched. IsModified can therefore be true while the
// edit mode is None, and code that cancels an edit has to test the mode itself.
void frmTestConfigEditor::MarkModified() {
    IsModified = true;
    otherEdits_ = true;
    UpdateRecordToolbar();
}

// ---- Record commands

void frmTestConfigEditor::ClickRecordButton(const std::string& key) {
    // Errors from any command end here as a message, since an exception must not escape into Qt's
    // event loop.
    try {
        if (!mpRecordset) return;
        // The step runs only when the row may be left. A refused save returns false and a failed
        // one throws, and in both cases the recordset stays where it is.
        auto move = [this](auto&& step) {
            if (QuerySaveChanges()) {
                step();
                ShowCurrentRecord();
            }
        };
        if (key == "AddNew") {
            move([this] { mpRecordset->AddNew(); });
        } else if (key == "Copy") {
            CopyConfiguration();
        } else if (key == "Update") {
            SaveConfiguration();
        } else if (key == "Delete") {
            DeleteConfiguration();
        } else if (key == "MoveFirst") {
            move([this] { mpRecordset->MoveFirst(); });
        } else if (key == "MovePrevious") {
            move([this] {
                mpRecordset->MovePrevious();
                // Stepping back from the first row lands on BOF, so this returns to that row. In
                // an empty set EOF is true as well and no move is tried.
                if (mpRecordset->BOF() && !mpRecordset->EOF_()) mpRecordset->MoveFirst();
            });
        } else if (key == "MoveNext") {
            move([this] {
                mpRecordset->MoveNext();
                // The mirror case: stepping past the last row returns to it, unless the set is
                // empty.
                if (mpRecordset->EOF_() && !mpRecordset->BOF()) mpRecordset->MoveLast();
            });
        } else if (key == "MoveLast") {
            move([this] { mpRecordset->MoveLast(); });
        } else if (key == "Requery") {
            move([this] {
                mpRecordset->Requery();
                // After a requery an empty result has no first row to move to.
                if (!(mpRecordset->BOF() && mpRecordset->EOF_())) mpRecordset->MoveFirst();
            });
        }
        // Saving clears IsModified without touching the toolbar, so this call is what disables the
        // Save button afterwards.
        UpdateRecordToolbar();
    } catch (...) {
        CalvaneCommon::ShowErrorMessage();
    }
}

// True means the row may be left. After Yes that depends on the save; after No a pending row edit
// is cancelled. If only the list was changed there is no pending edit to cancel, and the list is
// dropped when the next row is loaded.
bool frmTestConfigEditor::QuerySaveChanges() {
    if (!CurrentRow() || !IsModified) return true;
    auto answer = ui::MsgBox("Do you wish to save current changes to this test configuration?", ui::Buttons::YesNo,
                             ui::Icon::Question, "Test Configuration Modified");
    if (answer == ui::Answer::Yes) return SaveConfiguration();
    if (mpRecordset->Mode() != data::EditMode::None) mpRecordset->CancelUpdate();
    return true;
}

bool frmTestConfigEditor::SaveConfiguration() {
    // A row is not saved without a station type. The first page is brought forward because the box
    // that needs the entry is there.
    if (!Present(CurrentStationType)) {
        ui::MsgBox("Please specify a valid test station type.", ui::Buttons::OK, ui::Icon::Exclamation,
                   "Test Station Type Needed");
        ClickTab(1);
        cboStationType->setFocus();
        return false;
    }
    if (!CurrentRow()) return false;
    fields_->WriteBack();
    SetField("DateModified", Variant(catalog::Now()));
    SetField("CalvaneID", CurrentStationType);
    mpRecordset->Update();
    // A new row may have no key until it is stored, and the link rows need one, so the key is read
    // between the update and the link rewrite.
    if (!Present(CurrentConfigurationID)) CurrentConfigurationID = ReadNewKey(*mpRecordset, "TestConfigurationID");
    SaveTestDefinitionLinks();
    // Reached only when both the row and its links were written. A failure earlier throws past
    // this point, so the window still counts as modified and will ask again.
    IsModified = false;
    otherEdits_ = false;
    CheckRemovedTestDefinitions();
    return true;
}

void frmTestConfigEditor::CopyConfiguration() {
    if (!CurrentRow()) return;
    // The links are copied from the stored table and not from the list on screen, so pending
    // changes are saved first, without asking. A refused save ends the copy.
    if (!SaveConfiguration()) return;
    auto connection = ActiveConnection();
    if (!connection) return;
    // A second recordset takes the new row, which leaves mpRecordset on the source row while its
    // fields are read.
    auto target = std::make_shared<data::Recordset>();
    target->Open("[Test Configuration]", connection, CursorType::Dynamic, LockType::Pessimistic, CommandType::Table);
    target->AddNew();
    bool deep = false;
    {
        frmCopyMethod dialog;
        dialog.ShowModal();
        if (dialog.Cancel()) {
            // The new row was begun before the dialog opened, so cancelling has to discard it.
            target->CancelUpdate();
            return;
        }
        deep = dialog.DeepCopy();
    }
    // Declared outside the transaction because the key is needed afterwards to find the copy.
    Variant newKey;
    bool hadLinks = false;
    // The row and its links are written together or not at all.
    InOneTransaction(*connection, [&] {
        const auto now = Variant(catalog::Now());
        // Every field is carried over except four. The label gains a prefix, so "Burn-in" becomes
        // "Copy of Burn-in", both dates become the present time, and the key is read from the new
        // row instead of being overwritten with the source's.
        for (const auto& field : mpRecordset->Fields()) {
            const std::string& name = field.Name;
            if (SameFieldName(name, "Label")) {
                Variant label = mpRecordset->Value(name);
                target->SetValue(name, Variant("Copy of " + (Present(label) ? label.ToString() : std::string())));
            } else if (SameFieldName(name, "DateCreated") || SameFieldName(name, "DateModified")) {
                target->SetValue(name, now);
            } else if (SameFieldName(name, "TestConfigurationID")) {
                newKey = target->Value(name);
            } else {
                target->SetValue(name, mpRecordset->Value(name));
            }
        }
        target->Update();
        // Covers a key that was not yet available while the new row was still being filled.
        if (!Present(newKey)) newKey = ReadNewKey(*target, "TestConfigurationID");
        auto links = connection->Query(kSelectTestDefinitionLinks, {CurrentConfigurationID});
        for (; !links->EOF_(); links->MoveNext()) {
            hadLinks = true;
            Variant definition = links->Value("TestDefinitionID");
            // A shallow copy links to the same definitions as the source. A deep copy asks for a
            // new definition for each link row; either way the order number and the check mark are
            // kept.
            if (deep) {
                // A test definition that cannot be copied stays linked as it was.
                Variant copy = tspSpecifications->CopyTestDefinition(connection, definition, Variant(true));
                if (Present(copy)) definition = copy;
            }
            connection->Execute("INSERT INTO [Test Definition Link] ([TestConfigurationID], [TestDefinitionID], "
                                "[SequenceNumber], [PerformTest]) VALUES (?, ?, ?, ?)",
                                {newKey, definition, links->Value("SequenceNumber"), links->Value("PerformTest")});
        }
    });
    // The copy was written through the other recordset, so this one is read again to include it.
    // Find searches forward from the current row, hence the move to the first one. If nothing
    // matches there is no current row, which the next test reports.
    mpRecordset->Requery();
    if (!(mpRecordset->BOF() && mpRecordset->EOF_())) {
        mpRecordset->MoveFirst();
        mpRecordset->Find("TestConfigurationID=" + data::CriterionLiteral(newKey), 0, data::SearchDirection::Forward);
    }
    if (!CurrentRow()) {
        ui::MsgBox("Cannot locate the newly copied record.", ui::Buttons::OK, ui::Icon::Critical, kDefaultMessageTitle);
        return;
    }
    ShowCurrentRecord();
    if (!hadLinks)
        ui::MsgBox("The test configuration was copied. It lists no test definitions, so the copy lists none either.",
                   ui::Buttons::OK, ui::Icon::Information, kDefaultMessageTitle);
}

void frmTestConfigEditor::DeleteConfiguration() {
    if (!CurrentRow()) return;
    if (ui::MsgBox("Discard current test configuration?", ui::Buttons::YesNo, ui::Icon::Question, "Delete") !=
        ui::Answer::Yes)
        return;
    // The definitions are noted while the list still holds them, since ShowCurrentRecord clears it
    // at the end.
    list_.MarkAllRemoved();
    // A row still being added was never stored, so cancelling it is enough. For a stored row, any
    // pending edit is cancelled before the row is deleted.
    if (mpRecordset->Mode() == data::EditMode::Add) {
        mpRecordset->CancelUpdate();
    } else {
        if (mpRecordset->Mode() != data::EditMode::None) mpRecordset->CancelUpdate();
        auto connection = ActiveConnection();
        // The row and its link rows go together or not at all.
        InOneTransaction(*connection, [&] {
            if (Present(CurrentConfigurationID))
                connection->Execute("DELETE FROM [Test Definition Link] WHERE [TestConfigurationID]=?",
                                    {CurrentConfigurationID});
            mpRecordset->Delete();
        });
        // No row left reads as both ends at once.
        if (!mpRecordset->EOF_()) mpRecordset->MoveNext();
        // Deleting the last of several rows leaves the recordset at EOF, so it steps back: with A,
        // B and C, deleting C shows B.
        if (mpRecordset->EOF_() && !mpRecordset->BOF()) mpRecordset->MovePrevious();
    }
    CheckRemovedTestDefinitions();
    ShowCurrentRecord();
}

// ---- The test definition list

void frmTestConfigEditor::LoadTestDefinitionList() {
    // The list is emptied and its buttons refreshed before the early returns, so no row, or a new
    // row without a key, shows an empty list and not the previous row's entries.
    if (!IsLoaded) return;
    list_.Clear();
    UpdateListToolbar();
    if (!CurrentRow()) return;
    Variant id = mpRecordset->Value("TestConfigurationID");
    if (!Present(id)) return;
    auto links = ActiveConnection()->Query(kSelectTestDefinitionLinks, {id});
    if (list_.Fill(*links)) UpdateListToolbar();
}

void frmTestConfigEditor::SaveTestDefinitionLinks() {
    auto connection = ActiveConnection();
    if (!mpRecordset || !Present(CurrentConfigurationID) || !connection) return;
    // Keys and check marks are parallel lists in display order; entry i of one belongs to entry i
    // of the other.
    const std::vector<Variant> keys = list_.Keys();
    const std::vector<bool> checks = list_.Checks();
    std::vector<TestDefinitionEntry> list;
    for (std::size_t i = 0; i < keys.size(); ++i) list.push_back({keys[i], checks[i]});
    // One transaction: a failure leaves the stored list as it was.
    RewriteTestDefinitionLinks(*connection, CurrentConfigurationID, list);
}

// Call this only after the link rows have been rewritten or deleted. While the old links are still
// stored, a removed definition would still be in use by this configuration.
void frmTestConfigEditor::CheckRemovedTestDefinitions() {
    auto connection = ActiveConnection();
    const CalvaneCommon::UnlinkedKeys removed = list_.TakeRemoved();
    for (const auto& key : removed.Keys()) tspSpecifications->DeleteOrphanedTestDefinition(connection, key);
}

void frmTestConfigEditor::UpdateListToolbar() {
    if (!IsLoaded) return;
    list_.RefreshButtons(CurrentRow());
}

void frmTestConfigEditor::ClickListButton(const std::string& key) {
    try {
        // List commands need a row to belong to, so without one they do nothing.
        if (!CurrentRow()) return;
        list_.Run(key);
        UpdateListToolbar();
    } catch (...) {
        CalvaneCommon::ShowErrorMessage();
    }
}

void frmTestConfigEditor::ClickListEntry(int position) {
    list_.Click(position);
    UpdateListToolbar();
}

bool frmTestConfigEditor::EndListLabelEdit(const std::string& newText) { return list_.EndLabelEdit(newText); }

void frmTestConfigEditor::SetEntryChecked(int position, bool checked) { list_.SetChecked(position, checked); }

// ---- Tabs and closing

void frmTestConfigEditor::ClickTab(int index) {
    // The old page is hidden before the new one is shown, so the two frames do not share the
    // layout. Code may call this too, as SaveConfiguration does to reach the station type box.
    if (VisiblePage) VisiblePage->hide();
    if (index < 1 || index > 2) return;
    if (tabConfigs->currentIndex() != index - 1) tabConfigs->setCurrentIndex(index - 1);
    VisiblePage = fraTabStrip[index - 1];
    VisiblePage->show();
}

bool frmTestConfigEditor::CloseRequest() {
    try {
        if (!QuerySaveChanges()) return false;
    } catch (...) {
        // A save that failed keeps the window open with the row still pending.
        CalvaneCommon::ShowErrorMessage();
        return false;
    }
    VisiblePage = nullptr;
    // Records that the save question has been settled, so a later close event or another
    // ClickClose does not ask it again.
    closed_ = true;
    return true;
}

bool frmTestConfigEditor::ClickClose() {
    if (closed_) return true;
    // Ending the dialog can bring a close event while this call is running; the flag makes
    // closeEvent accept it without a second question.
    closing_ = true;
    bool ok = CloseRequest();
    if (ok && isVisible()) QDialog::done(QDialog::Rejected);
    closing_ = false;
    return ok;
}

// Qt calls this for the Escape key, which would otherwise close the dialog without asking about
// unsaved changes.
void frmTestConfigEditor::reject() { ClickClose(); }

void frmTestConfigEditor::closeEvent(QCloseEvent* event) {
    // The flags are tested first, so CloseRequest and its question run only for a close that did
    // not start in ClickClose. The event is accepted here without calling the base class, whose
    // handler would go through reject.
    if (closing_ || closed_ || CloseRequest()) {
        event->accept();
        return;
    }
    event->ignore();
}

namespace {
// Initialising this constant registers a factory under the form's name as the program starts, so
// the window can be created by name. The value itself is not read, hence the attribute.
[[maybe_unused]] const bool registeredTestConfigEditor = [] {
    RegisterEditorForm("frmTestConfigEditor", [] { return std::make_unique<frmTestConfigEditor>(); });
    return true;
}();
}  // namespace

}  // namespace calvane
