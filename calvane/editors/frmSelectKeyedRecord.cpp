/*
 * Fills a list with the rows of a data source and leaves the user's answer in SelectedID, addNew_
 * and cancel_, which stay readable after the window has closed. Load works once: it decides
 * whether filtering by station type is possible, opens the station table used for labels, then
 * fills the list. FillRecordList does every fill, and it relies on BuildColumnHeaders using the
 * same column order as the rows. The Click methods hold the behaviour and the widgets' signals
 * only forward to them, so they also work when called directly on a window that is not shown.
 */
#include "calvane/editors/frmSelectKeyedRecord.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "calvane/editors/CalvaneCommon.h"

namespace calvane {

using CalvaneCommon::ValueText;
using CalvaneCommon::Present;
using automation::Variant;
using data::CommandType;
using data::CursorType;
using data::LockType;
using data::Recordset;

namespace {
// Turns one value or an array into a list of texts, so callers treat both alike: a plain "Label"
// gives one entry, an array of three gives three.
std::vector<std::string> ColumnEntries(const Variant& v) {
    std::vector<std::string> out;
    if (v.IsArray())
        for (const auto& item : v.ToArray().items) out.push_back(ValueText(item));
    else
        out.push_back(ValueText(v));
    return out;
}
}  // namespace

frmSelectKeyedRecord::frmSelectKeyedRecord(QWidget* parent) : QDialog(parent) {
    setObjectName("frmSelectKeyedRecord");
    setWindowTitle("Select From List");
    setModal(true);
    lvwRecords = new QTreeWidget(this);
    lvwRecords->setObjectName("lvwRecords");
    lvwRecords->setRootIsDecorated(false);
    // Labels cannot be edited in this list.
    lvwRecords->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fraRecordFilter = new QGroupBox("Filter Records", this);
    fraRecordFilter->setObjectName("fraRecordFilter");
    optFilterRecords[0] =
        new QRadioButton("Select only from records of matching test station types (recommended).", fraRecordFilter);
    optFilterRecords[1] = new QRadioButton("Select from all available records.", fraRecordFilter);
    auto* filterLayout = new QVBoxLayout(fraRecordFilter);
    for (int i = 0; i < 2; ++i) {
        optFilterRecords[i]->setObjectName("optFilterRecords");
        optFilterRecords[i]->setProperty("Index", i);
        filterLayout->addWidget(optFilterRecords[i]);
        // Qt emits clicked for user action but not for setChecked, so the presets made in Load do
        // not start a refill through this connection.
        connect(optFilterRecords[i], &QRadioButton::clicked, this, [this, i] { ClickFilter(i); });
    }
    cmdRefreshList = new QPushButton("Refresh", this);
    cmdRefreshList->setObjectName("cmdRefreshList");
    cmdAddNew = new QPushButton("Add New", this);
    cmdAddNew->setObjectName("cmdAddNew");
    cmdCancel = new QPushButton("Cancel", this);
    cmdCancel->setObjectName("cmdCancel");
    cmdSelect = new QPushButton("Select", this);
    cmdSelect->setObjectName("cmdSelect");
    cmdSelect->setDefault(true);
    // Select stays off until ClickRow has stored a key in SelectedID.
    cmdSelect->setEnabled(false);
    // Push buttons in a dialog are auto-default, so one that has the focus would take the Enter
    // key. Turning that off keeps Enter on Select.
    for (auto* b : {cmdRefreshList, cmdAddNew, cmdCancel}) b->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    for (auto* b : {cmdRefreshList, cmdAddNew, cmdCancel, cmdSelect}) buttons->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lvwRecords);
    layout->addWidget(fraRecordFilter);
    layout->addLayout(buttons);
    resize(520, 360);

    connect(lvwRecords, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item, int) { ClickRow(lvwRecords->indexOfTopLevelItem(item)); });
    connect(cmdRefreshList, &QPushButton::clicked, this, [this] { ClickRefresh(); });
    connect(cmdSelect, &QPushButton::clicked, this, [this] { ClickSelect(); });
    connect(cmdAddNew, &QPushButton::clicked, this, [this] { ClickAddNew(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { ClickCancel(); });
    // Created closed, so GetStationTypeLabel can test its state even when Load had no reason to
    // open it.
    stations_ = std::make_shared<Recordset>();
}

frmSelectKeyedRecord::~frmSelectKeyedRecord() {
    ActiveConnection.reset();
    stations_.reset();
}

// The members the opener sets must be in place before the first call. Later calls return at once
// and neither reopen the station table nor refill the list.
void frmSelectKeyedRecord::Load() {
    if (loaded_) return;
    loaded_ = true;
    loading_ = true;
    bool hasStation = HasStationTypeColumn();
    // Without a station type to match, or without a CalvaneID column to match it against, the
    // first option could not filter anything. It is disabled and all records are shown.
    if (!Present(CalvaneType) || !hasStation) {
        optFilterRecords[1]->setChecked(true);
        optFilterRecords[0]->setEnabled(false);
    } else {
        optFilterRecords[0]->setChecked(true);
    }
    // The station table stays open for the life of the window, because every filled row looks up
    // its label in it. This has to come before FillRecordList, or those rows would read "... not
    // found".
    if (ActiveConnection && hasStation) {
        stations_->Location = data::CursorLocation::Client;
        stations_->Open("[Test Station]", ActiveConnection, CursorType::Static, LockType::ReadOnly, CommandType::Table);
    }
    FillRecordList();
    loading_ = false;
}

void frmSelectKeyedRecord::ShowModal() {
    Load();
    RunModal(*this);
}

// Opens the source just to see whether it has a CalvaneID column. A source that is not fully
// described, or that fails to open, counts as having none, so callers need no error handling.
bool frmSelectKeyedRecord::HasStationTypeColumn() {
    if (IDField.empty() || DataSource.empty() || Options == 8 || !ActiveConnection) return false;
    try {
        Recordset rs;
        rs.Open(DataSource, ActiveConnection, CursorType::Unspecified, LockType::Unspecified,
                static_cast<CommandType>(Options));
        return rs.FieldIndex("CalvaneID") >= 0;
    } catch (...) {
        return false;
    }
}

// Returns false, with the headers already emptied, unless captions and columns agree in kind and
// number. The station column goes in second place: captions "Name" and "Rev" become Name, Test
// Station, Rev.
bool frmSelectKeyedRecord::BuildColumnHeaders() {
    lvwRecords->setColumnCount(0);
    lvwRecords->setHeaderLabels({});
    if (!Present(ColumnCaptions) || !Present(ColumnFields)) return false;
    // Both must be arrays or both single values. A single caption beside an array of one column is
    // refused although the counts match.
    if (ColumnCaptions.IsArray() != ColumnFields.IsArray()) return false;
    auto captions = ColumnEntries(ColumnCaptions);
    if (captions.size() != ColumnEntries(ColumnFields).size() || captions.empty()) return false;
    QStringList headers{ui::Q(captions[0])};
    if (HasStationTypeColumn()) headers << "Test Station";
    for (size_t i = 1; i < captions.size(); ++i) headers << ui::Q(captions[i]);
    lvwRecords->setColumnCount(static_cast<int>(headers.size()));
    lvwRecords->setHeaderLabels(headers);
    return true;
}

// Always returns something that can be shown: the label, or a text saying that the key is invalid
// or was not found.
std::string frmSelectKeyedRecord::GetStationTypeLabel(const Variant& key) {
    if (!Present(key)) return "Invalid key";
    if (stations_->State() != data::ObjectState::Open) return key.ToString() + " not found";
    // An empty table is ruled out before MoveFirst. Each search starts again from the first row,
    // since the previous lookup left the cursor elsewhere, and ending at EOF means no match.
    auto find = [&] {
        if (stations_->BOF() && stations_->EOF_()) return false;
        stations_->MoveFirst();
        stations_->Find("CalvaneID=" + data::CriterionLiteral(key), 0, data::SearchDirection::Forward);
        return !stations_->EOF_();
    };
    if (!find()) {
        // Station types added meanwhile by another window.
        stations_->Requery();
        // Only a miss costs a Requery, so known types are found without one. An unknown type 7 is
        // searched for twice and then shown as "7 not found".
        if (!find()) return key.ToString() + " not found";
    }
    return ValueText(stations_->Value("Label"));
}

void frmSelectKeyedRecord::FillRecordList() {
    lvwRecords->clear();
    bool columns = BuildColumnHeaders();
    if (!columns || DataSource.empty() || IDField.empty() || Options == 8 || !ActiveConnection) return;
    bool hasStation = HasStationTypeColumn();
    Recordset rs;
    // The filter needs all three conditions. DataSource is placed after FROM here, so it must be a
    // table name in a form SQL accepts there, such as "[Test Definition]"; the other branch opens
    // it as the command type in Options.
    if (Present(CalvaneType) && optFilterRecords[0]->isChecked() && hasStation) {
        // The station type is a bound value, never pasted into the statement.
        rs.Open("SELECT * FROM " + DataSource + " WHERE [CalvaneID] = ?;", ActiveConnection, CursorType::Unspecified,
                LockType::Unspecified, CommandType::Text, {CalvaneType});
    } else {
        rs.Open(DataSource, ActiveConnection, CursorType::Unspecified, LockType::Unspecified,
                static_cast<CommandType>(Options));
    }
    if (rs.BOF() && rs.EOF_()) return;
    auto fields = ColumnEntries(ColumnFields);
    for (rs.MoveFirst(); !rs.EOF_(); rs.MoveNext()) {
        // The texts must follow the order of BuildColumnHeaders: first column, station label, then
        // the rest.
        QStringList texts{ui::Q(ValueText(rs.Value(fields[0])))};
        if (hasStation) texts << ui::Q(GetStationTypeLabel(rs.Value("CalvaneID")));
        for (size_t i = 1; i < fields.size(); ++i) texts << ui::Q(ValueText(rs.Value(fields[i])));
        auto* item = new QTreeWidgetItem(texts);
        // The key travels with the row as hidden text, so ClickRow can return it without going
        // back to the source. SelectedID therefore holds text even for a numeric key: 12 comes
        // back as "12".
        item->setData(0, Qt::UserRole, ui::Q(ValueText(rs.Value(IDField))));
        lvwRecords->addTopLevelItem(item);
    }
    lvwRecords->clearSelection();
    lvwRecords->setCurrentItem(nullptr);
}

void frmSelectKeyedRecord::ClickRow(int row) {
    auto* item = lvwRecords->topLevelItem(row);
    // A row number outside the list yields no item, and the earlier selection is kept.
    if (!item) return;
    lvwRecords->setCurrentItem(item);
    SelectedID = Variant(ui::S(item->data(0, Qt::UserRole).toString()));
    cmdSelect->setEnabled(true);
}

// A refill by the user that fails is shown in the error box; the list stays as it is.
void frmSelectKeyedRecord::ReportRefillError() { CalvaneCommon::ShowErrorMessage(); }

void frmSelectKeyedRecord::ClickFilter(int index) {
    optFilterRecords[index]->setChecked(true);
    // While Load runs it does the one fill itself, so a filter change then must not cause another.
    if (loading_) return;
    try {
        FillRecordList();
    } catch (...) {
        ReportRefillError();
    }
}

void frmSelectKeyedRecord::ClickRefresh() {
    try {
        FillRecordList();
    } catch (...) {
        ReportRefillError();
    }
}

void frmSelectKeyedRecord::ClickSelect() {
    // Covers direct calls, which the disabled button cannot stop.
    if (!cmdSelect->isEnabled()) return;
    addNew_ = false;
    cancel_ = false;
    if (isVisible()) done(QDialog::Accepted);
}

void frmSelectKeyedRecord::ClickAddNew() {
    addNew_ = true;
    cancel_ = false;
    SelectedID = Variant::Null();
    if (isVisible()) done(QDialog::Accepted);
}

void frmSelectKeyedRecord::ClickCancel() {
    addNew_ = false;
    cancel_ = true;
    SelectedID = Variant::Null();
    // Calls done and not reject, because reject is overridden to come back here and would recurse
    // without end. A window that is not visible only records the answer.
    if (isVisible()) done(QDialog::Rejected);
}

// Esc and the close box are Cancel.
void frmSelectKeyedRecord::reject() { ClickCancel(); }

}  // namespace calvane
