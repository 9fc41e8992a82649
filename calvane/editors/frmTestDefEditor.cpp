#include "calvane/editors/frmTestDefEditor.h"

#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "calvane/editors/SaveChecks.h"
#include "calvane/editors/TestCatalogTables.h"
#include "calvane/editors/frmSelectKeyedRecord.h"
#include "platform/automation/error.h"
#include "platform/data/binding.h"
#include "platform/ui/ui.h"

namespace calvane {

using CalvaneCommon::Positioned;
using CalvaneCommon::Present;
using data::CommandType;
using data::CursorType;
using data::LockType;

namespace {
constexpr const char* kGroupForm = "frmGroupTestDefinition";

std::unique_ptr<RecordEditorWindow> NewEditor(const std::string& form) {
    return RequireEditorWindow(form, "Calvane.frmTestDefEditor");
}

Variant NullIfEmpty(const Variant& v) { return v.IsEmpty() ? Variant::Null() : v; }
}  // namespace

frmTestDefEditor::frmTestDefEditor(QWidget* parent) : QDialog(parent) {
    setObjectName("frmTestDefEditor");
    setWindowTitle("Test Definition");
    setModal(true);
    excitation_ = RecordLink{"[Excitation Test]", "ExcitationTestID", "frmExcitationTestEditor", Variant(), nullptr};
    temperature_ =
        RecordLink{"[Temperature Profile]", "TemperatureProfileID", "frmTemperatureProfile", Variant(), nullptr};

    tabStrip = new QTabBar(this);
    tabStrip->setObjectName("tabStrip");
    tabStrip->addTab("Test Definition");
    tabStrip->addTab("Group Test Definitions");
    for (int i = 0; i < 2; ++i) {
        fraTabStrip[i] = new QFrame(this);
        fraTabStrip[i]->setObjectName("fraTabStrip");
        fraTabStrip[i]->setProperty("Index", i);
        fraTabStrip[i]->hide();
    }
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

    QFrame* page1 = fraTabStrip[1];
    tbrGroupOptions = MakeButtonToolbar(page1, "tbrGroupOptions",
                                        {{"New", "New Group Test Definition"},
                                         {"Add", "Select Group Test Definition"},
                                         {"Open", "Edit Group Test Definition"},
                                         {"Delete", "Delete Group Test Definition"},
                                         {"Copy", "Copy Group Test Definition"},
                                         {"Repeat", "Repeat Group Test Definition"},
                                         {"MoveUp", "Move Group Test Definition Up"},
                                         {"MoveDown", "Move Group Test Definition Down"}},
                                        [this](const std::string& k) { ClickGroupButton(k); });
    lvwGroupTestDefinitions = entries::MakeList(page1, "lvwGroupTestDefinitions", false);
    auto* g1 = new QVBoxLayout(page1);
    g1->addWidget(tbrGroupOptions);
    g1->addWidget(lvwGroupTestDefinitions);

    std::tie(cmdOK, cmdCancel) = MakeOKCancelButtons(this);
    cmdCancel->setFocusPolicy(Qt::NoFocus);  // Cancel validates no control
    connect(cmdOK, &QPushButton::clicked, this, [this] { ClickOK(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { ClickCancel(); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabStrip);
    layout->addWidget(fraTabStrip[0]);
    layout->addWidget(fraTabStrip[1]);
    layout->addLayout(RightAlignedButtons({cmdOK, cmdCancel}));

    description_ = new TextFieldBinding(this);
    description_->Bind(txtDescription, "Description");

    txtExcitationTest->installEventFilter(this);
    txtTemperatureProfile->installEventFilter(this);
    txtDescription->installEventFilter(this);
    connect(tabStrip, &QTabBar::tabBarClicked, this, [this](int index) { ClickTab(index + 1); });
    connect(lvwGroupTestDefinitions, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
        ClickGroupList(lvwGroupTestDefinitions->indexOfTopLevelItem(item) + 1);
    });
    connect(lvwGroupTestDefinitions, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        if (column != 0) return;
        std::string text = ui::S(item->text(0));
        if (text == entries::ShownLabel(item)) return;
        lvwGroupTestDefinitions->setCurrentItem(item);
        EndGroupLabelEdit(text);
    });
}

frmTestDefEditor::~frmTestDefEditor() {
    binding_.reset();
    rs_.reset();
}

bool frmTestDefEditor::RowPresent() const { return Positioned(rs_.get()); }

std::shared_ptr<data::Connection> frmTestDefEditor::ActiveConnection() const {
    return rs_ ? rs_->ActiveConnection() : nullptr;
}

void frmTestDefEditor::SetRecordset(std::shared_ptr<data::Recordset> recordset) {
    if (recordset == rs_) return;
    rs_ = std::move(recordset);
    binding_.reset();
    SetRecordDefaults();
    ShowRecordCaption();
    BindControls();
    ShowLinkedRecords();
    EnableControls();
    FillGroupList();
}

void frmTestDefEditor::SetRecordDefaults() {
    if (!RowPresent()) return;
    key_ = rs_->Value("TestDefinitionID");
    if (!Present(rs_->Value("DateCreated"))) rs_->SetValue("DateCreated", Variant(CalvaneCommon::Now()));
    if (rs_->Value("TemperatureProfileID").IsEmpty()) rs_->SetValue("TemperatureProfileID", Variant::Null());
    if (!Present(rs_->Value("CyclePressureAsync"))) rs_->SetValue("CyclePressureAsync", Variant(false));
    if (rs_->Value("ExcitationTestID").IsEmpty()) rs_->SetValue("ExcitationTestID", Variant::Null());
}

void frmTestDefEditor::Load() {
    if (loaded_) return;
    loaded_ = true;
    ShowRecordCaption();
    BindControls();
    ShowLinkedRecords();
    EnableControls();
    FillGroupList();
    ClickTab(tabStrip->currentIndex() + 1);
}

void frmTestDefEditor::ShowModal() {
    Load();
    closed_ = false;
    RunModal(*this);
}

void frmTestDefEditor::ShowRecordCaption() {
    if (!loaded_ || !RowPresent()) return;
    Variant label = rs_->Value("Label");
    if (Present(label)) setWindowTitle(ui::Q(label.ToString()));
}

void frmTestDefEditor::BindControls() {
    if (!loaded_ || !RowPresent()) return;
    binding_ = std::make_unique<data::RecordBinding>(rs_);
    binding_->Bind(chkCyclePressureAsync, "CyclePressureAsync");
    binding_->Show();
    description_->SetRecordset(rs_);
    description_->Show();
}

void frmTestDefEditor::ShowLinkedRecords() {
    if (!loaded_ || !rs_) return;
    if (!RowPresent()) return;
    temperature_.key = CalvaneCommon::ShowLinkedLabel(*rs_, temperature_.table, temperature_.keyField,
                                                      txtTemperatureProfile);
    RefreshLinkToolbar(tbrTemperatureProfile, temperature_.key);
    excitation_.key =
        CalvaneCommon::ShowLinkedLabel(*rs_, excitation_.table, excitation_.keyField, txtExcitationTest);
    RefreshLinkToolbar(tbrExcitationTest, excitation_.key);
}

void frmTestDefEditor::EnableControls() {
    if (!loaded_) return;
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
    if (!loaded_) return;
    const bool e = RowPresent();
    EnableToolButton(toolbar, "", e);
    for (const char* k : {"Rename", "Open", "Copy", "Delete"}) EnableToolButton(toolbar, k, e && !linkKey.IsNull());
}

QTreeWidgetItem* frmTestDefEditor::SelectedEntry() const {
    int p = entries::SelectedPosition(lvwGroupTestDefinitions);
    return p ? lvwGroupTestDefinitions->topLevelItem(p - 1) : nullptr;
}

void frmTestDefEditor::RefreshGroupButtons() {
    if (!loaded_) return;
    const bool e = RowPresent();
    EnableToolButton(tbrGroupOptions, "", e);
    if (!e) return;
    const int p = entries::SelectedPosition(lvwGroupTestDefinitions);
    const int n = lvwGroupTestDefinitions->topLevelItemCount();
    for (const char* k : {"Open", "Delete", "Copy", "Repeat", "MoveUp", "MoveDown"})
        EnableToolButton(tbrGroupOptions, k, p > 0);
    if (p > 0) {
        EnableToolButton(tbrGroupOptions, "MoveUp", p >= 2);
        EnableToolButton(tbrGroupOptions, "MoveDown", p < n);
    }
}

// ---- Links

void frmTestDefEditor::ClickLinkButton(const std::string& toolbar, const std::string& key) {
    const bool isExcitation = toolbar == "tbrExcitationTest";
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
            LinkKeyDown(box, 46);
            return true;
        }
        if (event->type() == QEvent::FocusIn) CalvaneCommon::SelectAllText(box);
    }
    return QDialog::eventFilter(watched, event);
}

// ---- The group list

std::shared_ptr<data::Recordset> frmTestDefEditor::OpenGroupRecord(std::optional<Variant> id, CursorType cursor,
                                                                   LockType lock) {
    auto rs = std::make_shared<data::Recordset>();
    rs->Open("[Group Test Definition]", ActiveConnection(), cursor, lock, CommandType::Table);
    if (!id) return rs;
    if (!Present(*id)) return nullptr;
    if (rs->BOF() && rs->EOF_()) {
        ui::MsgBox("No records were found in the [Group Test Definition] table", ui::Buttons::OK, ui::Icon::Critical,
                   "No Group Test Definitions");
        return nullptr;
    }
    rs->MoveFirst();
    rs->Find("GroupTestDefinitionID=" + data::CriterionLiteral(*id), 0, data::SearchDirection::Forward);
    if (rs->EOF_()) {
        ui::MsgBox("The selected group test definition cannot be found.", ui::Buttons::OK, ui::Icon::Critical,
                   "Cannot Find Record");
        return nullptr;
    }
    return rs;
}

void frmTestDefEditor::FillGroupList() {
    if (!loaded_) return;
    lvwGroupTestDefinitions->clear();
    if (!RowPresent()) return;
    Variant id = rs_->Value("TestDefinitionID");
    if (!Present(id)) return;
    auto links = ActiveConnection()->Query(kSelectGroupTestDefinitionLinks, {id});
    for (; !links->EOF_(); links->MoveNext()) {
        auto group = OpenGroupRecord(links->Value("GroupTestDefinitionID"), CursorType::Dynamic, LockType::ReadOnly);
        if (!group) continue;
        auto* item = new QTreeWidgetItem(lvwGroupTestDefinitions);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        entries::Fill(item, *group, "GroupTestDefinitionID");
    }
    lvwGroupTestDefinitions->clearSelection();
    lvwGroupTestDefinitions->setCurrentItem(nullptr);
}

void frmTestDefEditor::AppendEntry(data::Recordset& group) {
    auto* item = new QTreeWidgetItem(lvwGroupTestDefinitions);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    entries::Fill(item, group, "GroupTestDefinitionID");
    lvwGroupTestDefinitions->setCurrentItem(item);
    item->setSelected(true);
    lvwGroupTestDefinitions->setFocus();
}

void frmTestDefEditor::ClickGroupList(int position) {
    if (position > 0 && position <= lvwGroupTestDefinitions->topLevelItemCount()) {
        auto* item = lvwGroupTestDefinitions->topLevelItem(position - 1);
        lvwGroupTestDefinitions->setCurrentItem(item);
        item->setSelected(true);
    }
    RefreshGroupButtons();
}

void frmTestDefEditor::ClickGroupButton(const std::string& key) {
    try {
        if (!RowPresent()) return;
        if (key == "New") AddNewGroup();
        else if (key == "Add") AddExistingGroup();
        else if (key == "Open") EditSelectedGroup();
        else if (key == "Delete") RemoveSelectedGroup();
        else if (key == "Copy") CopySelectedGroup();
        else if (key == "Repeat") RepeatSelectedGroup();
        else if (key == "MoveUp") MoveSelectedGroup(-1);
        else if (key == "MoveDown") MoveSelectedGroup(+1);
        RefreshGroupButtons();
    } catch (...) {
        CalvaneCommon::ShowErrorMessage();
    }
}

void frmTestDefEditor::AddNewGroup() {
    // The window first: without the group editor nothing is opened or added.
    auto window = NewEditor(kGroupForm);
    auto rs = OpenGroupRecord(std::nullopt, CursorType::Dynamic, LockType::Pessimistic);
    if (!rs) return;
    rs->AddNew();
    Variant station = rs_->Value("CalvaneID");
    if (Present(station)) rs->SetValue("CalvaneID", station);
    window->SetRecordset(rs);
    window->ShowModal();
    if (window->Cancel()) {
        if (rs->State() == data::ObjectState::Open && rs->Mode() == data::EditMode::Add) rs->CancelUpdate();
        return;
    }
    Variant id = window->Key();
    window.reset();
    rs.reset();
    if (auto group = OpenGroupRecord(id, CursorType::Dynamic, LockType::ReadOnly)) AppendEntry(*group);
}

void frmTestDefEditor::AddExistingGroup() {
    Variant selected;
    {
        frmSelectKeyedRecord picker;
        picker.IDField = "GroupTestDefinitionID";
        automation::Array captions, fields;
        captions.items = {Variant("Label"), Variant("Date Created"), Variant("Date Modified")};
        fields.items = {Variant("Label"), Variant("DateCreated"), Variant("DateModified")};
        picker.ColumnCaptions = Variant(captions);
        picker.ColumnFields = Variant(fields);
        picker.CalvaneType = rs_->Value("CalvaneID");
        picker.DataSource = "[Group Test Definition]";
        picker.Options = static_cast<int32_t>(CommandType::Table);
        picker.ActiveConnection = ActiveConnection();
        picker.ShowModal();
        if (picker.Cancel()) return;
        if (picker.AddNew()) {
            AddNewGroup();
            return;
        }
        selected = picker.SelectedID;
    }
    if (selected.IsNull()) return;
    if (auto group = OpenGroupRecord(selected, CursorType::Dynamic, LockType::ReadOnly)) AppendEntry(*group);
}

void frmTestDefEditor::EditSelectedGroup() {
    QTreeWidgetItem* entry = SelectedEntry();
    if (!entry) return;
    auto window = NewEditor(kGroupForm);
    auto rs = OpenGroupRecord(entries::Key(entry), CursorType::Dynamic, LockType::Pessimistic);
    if (!rs) return;
    window->SetRecordset(rs);
    window->ShowModal();
    if (window->Cancel()) return;
    window.reset();
    if (Positioned(rs.get())) entries::Fill(entry, *rs, "GroupTestDefinitionID");
    lvwGroupTestDefinitions->setFocus();
}

void frmTestDefEditor::RemoveSelectedGroup() {
    QTreeWidgetItem* entry = SelectedEntry();
    if (!entry) return;
    removedGroups_.Add(entries::Key(entry));
    delete entry;
    lvwGroupTestDefinitions->setFocus();
}

void frmTestDefEditor::CopySelectedGroup() {
    QTreeWidgetItem* entry = SelectedEntry();
    if (!entry) return;
    Variant copy = tspSpecifications->CopyGroupTestDefinition(ActiveConnection(), entries::Key(entry));
    if (!Present(copy)) return;
    auto group = OpenGroupRecord(copy, CursorType::Dynamic, LockType::ReadOnly);
    if (!group) return;
    AppendEntry(*group);
    // The source entry stays the selected one.
    lvwGroupTestDefinitions->setCurrentItem(entry);
    entry->setSelected(true);
}

void frmTestDefEditor::RepeatSelectedGroup() {
    QTreeWidgetItem* entry = SelectedEntry();
    if (!entry) return;
    if (auto group = OpenGroupRecord(entries::Key(entry), CursorType::Dynamic, LockType::ReadOnly))
        AppendEntry(*group);
}

void frmTestDefEditor::MoveSelectedGroup(int step) {
    QTreeWidgetItem* b = entries::MoveSelected(lvwGroupTestDefinitions, step, false).second;
    if (!b) return;
    lvwGroupTestDefinitions->setCurrentItem(b);
    b->setSelected(true);
    lvwGroupTestDefinitions->setFocus();
}

bool frmTestDefEditor::EndGroupLabelEdit(const std::string& newText) {
    QTreeWidgetItem* entry = SelectedEntry();
    bool accepted = false;
    try {
        if (entry) {
            auto rs = OpenGroupRecord(entries::Key(entry), CursorType::Dynamic, LockType::Pessimistic);
            if (rs) {
                rs->Update({"Label"}, {Variant(newText)});
                accepted = true;
            }
        }
    } catch (...) {
        CalvaneCommon::ShowErrorMessage();
    }
    if (entry) entries::SetLabel(entry, accepted ? newText : entries::ShownLabel(entry));
    return accepted;
}

// ---- OK, Cancel, tabs

void frmTestDefEditor::RewriteGroupLinks() {
    auto connection = ActiveConnection();
    if (!rs_ || !Present(key_) || !connection) return;
    std::vector<Variant> groups;
    for (int i = 0; i < lvwGroupTestDefinitions->topLevelItemCount(); ++i)
        groups.push_back(entries::Key(lvwGroupTestDefinitions->topLevelItem(i)));
    // One transaction: a failure leaves the stored list as it was.
    RewriteGroupTestDefinitionLinks(*connection, key_, groups);
}

void frmTestDefEditor::ClickOK() {
    if (closed_) return;
    try {
        if (RowPresent()) {
            if (binding_) binding_->WriteBack();
            description_->WriteBack();
        }
        if (!CalvaneCommon::EnsureTestLabel(rs_.get())) return;
        if (!CalvaneCommon::EnsureStationType(rs_.get())) return;
        cancel_ = false;
        auto connection = ActiveConnection();
        if (RowPresent()) {
            rs_->SetValue("DateModified", Variant(CalvaneCommon::Now()));
            rs_->SetValue("ExcitationTestID", NullIfEmpty(excitation_.key));
            rs_->SetValue("TemperatureProfileID", NullIfEmpty(temperature_.key));
            rs_->Update();
        }
        if (rs_ && !Present(key_)) key_ = ReadNewKey(*rs_, "TestDefinitionID");
        RewriteGroupLinks();
        for (const auto& k : removedGroups_.Keys()) tspSpecifications->DeleteOrphanedGroupTestDefinition(connection, k);
        for (const auto& k : unlinkedExcitation_.Keys()) tspSpecifications->DeleteOrphanedExcitationTest(connection, k);
        for (const auto& k : unlinkedTemperature_.Keys())
            tspSpecifications->DeleteOrphanedTemperatureProfile(connection, k);
        CloseWindow();
    } catch (...) {
        cancel_ = true;
        CalvaneCommon::ShowErrorMessage();
    }
}

void frmTestDefEditor::ClickCancel() {
    cancel_ = true;
    const bool wasClosed = closed_;
    CloseWindow();
    if (wasClosed) return;
    try {
        if (RowPresent() && rs_->Mode() != data::EditMode::None) rs_->CancelUpdate();
    } catch (...) {
        CalvaneCommon::ShowErrorMessage();
    }
}

void frmTestDefEditor::reject() { ClickCancel(); }

void frmTestDefEditor::CloseWindow() {
    closed_ = true;
    visiblePage_ = nullptr;
    if (isVisible()) QDialog::done(QDialog::Rejected);
}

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
[[maybe_unused]] const bool registeredTestDefEditor = [] {
    RegisterEditorForm("frmTestDefEditor", [] { return std::make_unique<frmTestDefEditor>(); });
    return true;
}();
}  // namespace

}  // namespace calvane
