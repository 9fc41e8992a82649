#pragma once
// What the test definition and test configuration windows share beyond the
// common routines: a binding for multi-line and single-line text boxes that
// reports each write (the field-change notification the configuration window
// counts edits with), ordered entry lists, a transaction scope and toolbar
// buttons enabled by key.
#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "calvane/engine/TestCatalog.h"
#include "platform/automation/event.h"
#include "platform/data/data.h"

class QLineEdit;
class QPlainTextEdit;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace calvane {


// Binds text boxes to fields of a recordset. A box shows its field of the
// current row; what the user typed goes into the row when the box is left
// (editing finished, focus lost) or on WriteBack. Every write reports to
// onFieldChange with its success; a write that fails raises after reporting.
class TextFieldBinding : public QObject {
public:
    explicit TextFieldBinding(QObject* parent = nullptr);
    void SetRecordset(std::shared_ptr<data::Recordset> rs) { rs_ = std::move(rs); }
    void Bind(QLineEdit* box, const std::string& field);
    void Bind(QPlainTextEdit* box, const std::string& field);
    // Shows the current row (empty boxes without one).
    void Show();
    // Writes every box whose text differs from its field.
    void WriteBack();
    std::function<void(bool ok)> onFieldChange;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Bound {
        QWidget* widget;
        std::string field;
    };
    void WriteOne(const Bound& b);
    std::string TextOf(const Bound& b) const;
    std::shared_ptr<data::Recordset> rs_;
    std::vector<Bound> bound_;
    bool showing_ = false;
};

// Runs f inside a transaction of its own (a savepoint when one is open):
// committed when f returns, rolled back when it raises.
void InOneTransaction(data::Connection& connection, const std::function<void()>& f);

// ---- Entry lists (the group list and the sequence list): each entry is a
// row of a tree widget holding a key, three column texts and a tooltip.
namespace entries {
// The key of an entry (a 32-bit whole number), Null when it has none.
automation::Variant Key(const QTreeWidgetItem* item);
// Key, Label, DateCreated, DateModified and the Description tooltip from a
// positioned row of keyColumn's table.
void Fill(QTreeWidgetItem* item, data::Recordset& rs, const std::string& keyColumn);
// The label text the entry showed last (to refuse an in-place edit).
std::string ShownLabel(const QTreeWidgetItem* item);
void SetLabel(QTreeWidgetItem* item, const std::string& text);
// Exchanges key, texts, tooltip (and check mark when withCheck) of two entries.
void Swap(QTreeWidgetItem* a, QTreeWidgetItem* b, bool withCheck);
// 1-based position of the selected entry, 0 when none.
int SelectedPosition(const QTreeWidget* list);
// Moves the selected entry step places (Swap with the entry there); the entry
// it was at and the one it went to, both nullptr when nothing is selected or
// the move would leave the list.
std::pair<QTreeWidgetItem*, QTreeWidgetItem*> MoveSelected(QTreeWidget* list, int step, bool withCheck);
QTreeWidget* MakeList(QWidget* parent, const char* name, bool checkBoxes);
}  // namespace entries

// Enables or disables the toolbar button whose key is key ("": every button).
void EnableToolButton(QToolBar* bar, const char* key, bool enabled);

}  // namespace calvane
