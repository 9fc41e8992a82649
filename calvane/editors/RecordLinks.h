#pragma once
// The links of a window's row to rows of other tables: picking, adding,
// opening, renaming and clearing a linked row (through the picker and the
// linked table's editor window), showing its label, the keys cleared from
// the links, and the link toolbar ("New", "Select", "Open", "Rename",
// "Delete") that runs them.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "calvane/editors/CalvaneCommon.h"
#include "calvane/engine/TestCatalog.h"
#include "platform/automation/variant.h"
#include "platform/data/data.h"

class QLineEdit;
class QToolBar;
class QWidget;

namespace calvane {

namespace CalvaneCommon {

// The link routines. editor is a new, not yet shown editor window of the
// linked table; linkText the read-only box that shows the linked Label.
Variant SelectLinkedRecord(data::Recordset& parent, const std::string& table, const std::string& keyField,
                           RecordEditorWindow& editor, QLineEdit* linkText);
Variant AddLinkedRecord(data::Recordset& parent, const std::string& table, const std::string& keyField,
                        RecordEditorWindow& editor, QLineEdit* linkText);
void EditLinkedRecord(data::Recordset& parent, const std::string& table, const std::string& keyField,
                      const Variant& linkKey, RecordEditorWindow& editor);
void RenameTestRecord(data::Recordset& parent, const std::string& table, const std::string& keyField,
                      const Variant& linkKey, QLineEdit* linkText);

// The keys a window's user cleared from its links, each once (by its text form).
class UnlinkedKeys {
public:
    void Add(const Variant& key);
    const std::vector<Variant>& Keys() const { return keys_; }
    size_t Count() const { return keys_.size(); }

private:
    std::vector<Variant> keys_;
    std::map<std::string, size_t> index_;
};
void ClearLinkedRecord(Variant& linkKey, QLineEdit* linkText, UnlinkedKeys& unlinked);

// Shows the Label of the row the parent row links to; the key, or Null when
// the parent links nothing or the row is missing (after "Test Not Found").
Variant ShowLinkedLabel(data::Recordset& parent, const std::string& table, const std::string& keyField,
                        QLineEdit* linkText);
// The linked table opened on the parent's connection and positioned on the
// key's row; nullptr (after a message box) when the table is empty or has no
// such row, and without a message when the key is Null or Empty.
std::shared_ptr<data::Recordset> OpenLinkedRecord(data::Recordset& parent, const std::string& table,
                                                  const std::string& keyField, const Variant& key,
                                                  data::CursorType cursor, data::LockType lock);

}  // namespace CalvaneCommon

// ---- A link of an upper-level window to a row of another table, with its
// toolbar ("New", "Select", "Open", "Rename", "Delete").
struct RecordLink {
    std::string table;       // "[Leak Test]"
    std::string keyField;    // "LeakTestID"
    std::string editorForm;  // "frmLeakTestEditor"
    Variant key = Variant::Null();
    QLineEdit* text = nullptr;
};
// Runs one toolbar button on a link; does nothing unless parent is positioned.
// Errors reach the caller (the window shows them with ShowErrorMessage).
void RunLinkButton(const std::string& buttonKey, data::Recordset* parent, RecordLink& link,
                   CalvaneCommon::UnlinkedKeys& unlinked);
// A toolbar with the five buttons (each action's objectName and data is its
// key); onButton gets the key.
QToolBar* MakeLinkToolbar(QWidget* parent, const std::string& name,
                          std::function<void(const std::string& key)> onButton);

}  // namespace calvane
