#pragma once
// The ordered list of rows of one table that a row of another links to (the
// group test definitions of a test definition, the test definitions of a
// test configuration), as the two windows edit it on their second page: a
// toolbar (new, add existing, open, delete, copy, repeat, move up and down)
// over a list whose labels are edited in place. The window keeps its own
// row; the list asks it for the connection, the station type and a copy.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calvane/editors/RecordLinks.h"
#include "platform/automation/variant.h"
#include "platform/data/data.h"

class QFrame;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace calvane {

// The two pages of a window with a tab strip, hidden until a tab shows one.
void MakeTabPages(QWidget* window, QFrame* (&pages)[2]);

class LinkedEntryList {
public:
    struct Rows {
        std::string table;           // "[Group Test Definition]"
        std::string keyField;        // its key column
        std::string noRecordsTitle;  // the caption of "No records were found in the ... table"
        std::string notFound;        // the text when the selected row is gone
        std::string editorForm;      // the window that edits one of its rows
        std::string opener;          // the source of the error when that window is missing
        std::string checkField;      // the link's column behind each entry's check mark; "": no check marks
        // An accepted label shows in every entry of the same row, not in the
        // selected one alone.
        bool relabelsRepeats = false;
    };

    explicit LinkedEntryList(Rows rows);

    // What the window supplies.
    std::function<std::shared_ptr<data::Connection>()> connection;
    std::function<automation::Variant()> stationType;
    // The copy of a row (Specifications); Null or Empty: none was made.
    std::function<automation::Variant(const automation::Variant& key)> copy;
    // Asked before the selected entry is removed; false keeps it. None: no question.
    std::function<bool(QTreeWidgetItem* entry)> removing;
    // Told of each change of the list (an entry added, removed, moved or
    // (un)checked).
    std::function<void()> edited;

    // The page: its toolbar (buttons: key and tooltip) over the list.
    void MakePage(QFrame* page, const char* toolbarName, const char* listName,
                  const std::vector<std::pair<std::string, std::string>>& buttons,
                  std::function<void(const std::string& key)> onButton);
    QToolBar* toolbar = nullptr;
    QTreeWidget* list = nullptr;

    // The table opened (id: nullopt), or positioned on the row id; nullptr
    // (after a message box) when that row cannot be found.
    std::shared_ptr<data::Recordset> Open(std::optional<automation::Variant> id, data::CursorType cursor,
                                          data::LockType lock) const;
    QTreeWidgetItem* SelectedEntry() const;
    void Clear();
    // An entry per row of links (the link query's rows, in order); true when
    // it had any, and then no entry is selected.
    bool Fill(data::Recordset& links);
    // Enables the toolbar's buttons for the window's row and the selection.
    void RefreshButtons(bool rowPresent);
    // Selects the entry at 1-based position (0: the list's empty space).
    void Click(int position);
    // Runs the toolbar button key on the selection.
    void Run(const std::string& key);
    // The end of an in-place label edit of the selected entry: the row takes
    // the new label, or the entry shows its old one again (false).
    bool EndLabelEdit(const std::string& newText);
    // An entry's text or check mark changed in the list.
    void ItemChanged(QTreeWidgetItem* item, int column);
    void SetChecked(int position, bool checked);

    // The entries' keys, and their check marks, in order.
    std::vector<automation::Variant> Keys() const;
    std::vector<bool> Checks() const;
    // The rows removed from the list since the last TakeRemoved.
    const CalvaneCommon::UnlinkedKeys& Removed() const { return removed_; }
    CalvaneCommon::UnlinkedKeys TakeRemoved();
    // Every entry's row counts as removed (the row that lists them goes).
    void MarkAllRemoved();

private:
    void Append(data::Recordset& row);
    QTreeWidgetItem* NewEntry();
    void AddNew();
    void AddExisting();
    void EditSelected();
    void RemoveSelected();
    void CopySelected();
    void RepeatSelected();
    void MoveSelected(int step);
    void Edited();

    Rows rows_;
    CalvaneCommon::UnlinkedKeys removed_;
    bool filling_ = false;
};

}  // namespace calvane
