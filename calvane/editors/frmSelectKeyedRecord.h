#pragma once
// The modal window in which the user picks one row of a catalog table, or
// asks for a new one. The opener sets the members, shows it (ShowModal) and
// reads Cancel, then AddNew, then SelectedID.
#include <QDialog>

#include <memory>
#include <string>

#include "platform/automation/variant.h"
#include "platform/data/data.h"

class QPushButton;
class QRadioButton;
class QGroupBox;
class QTreeWidget;
class QTreeWidgetItem;

namespace calvane {

class frmSelectKeyedRecord : public QDialog {
public:
    explicit frmSelectKeyedRecord(QWidget* parent = nullptr);
    ~frmSelectKeyedRecord() override;

    std::shared_ptr<data::Connection> ActiveConnection;
    std::string DataSource;        // "[Test Definition]"
    int32_t Options = 8;           // the command type of the source; 8: not given
    std::string IDField;
    automation::Variant ColumnCaptions;  // one caption or an array of them
    automation::Variant ColumnFields;    // one column or an array of them
    automation::Variant CalvaneType = automation::Variant::Null();
    automation::Variant SelectedID = automation::Variant::Null();
    bool AddNew() const { return addNew_; }
    bool Cancel() const { return cancel_; }

    void Load();
    void ShowModal();
    // Clears and refills the list from the source.
    void FillRecordList();
    bool HasStationTypeColumn();
    std::string GetStationTypeLabel(const automation::Variant& key);

    // The user's actions.
    void ClickRow(int row);
    void ClickFilter(int index);
    void ClickRefresh();
    void ClickSelect();
    void ClickAddNew();
    void ClickCancel();

    QTreeWidget* lvwRecords;
    QGroupBox* fraRecordFilter;
    QRadioButton* optFilterRecords[2];
    QPushButton* cmdRefreshList;
    QPushButton* cmdAddNew;
    QPushButton* cmdCancel;
    QPushButton* cmdSelect;

    // Esc and the frame's close box: Cancel.
    void reject() override;

private:
    bool BuildColumnHeaders();
    void ReportRefillError();
    bool loading_ = false;
    bool loaded_ = false;
    bool addNew_ = false;
    bool cancel_ = true;
    std::shared_ptr<data::Recordset> stations_;
};

}  // namespace calvane
