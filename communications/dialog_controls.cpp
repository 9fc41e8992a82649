/*
 * Builds the named controls of the connection window and turns list text into numbers and back.
 * RightAligned pads what a list shows, and NumberIn reads it back with the range check that
 * EntryOfNumber narrows to a single value. FillList swaps entries silently and leaves nothing
 * selected, so callers pick an entry afterwards.
 */
#include "communications/dialog_controls.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

#include "platform/automation/variant.h"
#include "platform/ui/latin1.h"

namespace communications::dialog {

std::string RightAligned(int n, int width) {
    std::string t = std::to_string(n);
    if (static_cast<int>(t.size()) < width) t.insert(0, static_cast<size_t>(width) - t.size(), ' ');
    return t;
}

// Text that is not numeric, or whose conversion throws, gives false. A number outside the range
// also gives false, but v has been overwritten by then.
bool NumberIn(const std::string& text, double lo, double hi, double& v) {
    if (!automation::IsNumericText(text)) return false;
    try {
        v = automation::NumberFromText(text);
    } catch (...) {
        return false;
    }
    return v >= lo && v <= hi;
}

int EntryOfNumber(QComboBox* c, int n) {
    for (int i = 0; i < c->count(); ++i) {
        const std::string t = ui::S(c->itemText(i));
        double v = 0;
        if (NumberIn(t, n, n, v)) return i;
    }
    return -1;
}

QLabel* NewLabel(QWidget* parent, const char* name, const char* text) {
    auto* l = new QLabel(QString::fromLatin1(text), parent);
    l->setObjectName(name);
    return l;
}

QComboBox* NewList(QWidget* parent, const char* name, bool editable) {
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    c->setEditable(editable);
    if (editable) c->setInsertPolicy(QComboBox::NoInsert);
    return c;
}

QLineEdit* NewText(QWidget* parent, const char* name, const char* text) {
    auto* t = new QLineEdit(QString::fromLatin1(text), parent);
    t->setObjectName(name);
    return t;
}

void FillList(QComboBox* c, const QStringList& items) {
    // Blocks clear, addItems and the index change alike, until the function returns.
    QSignalBlocker block(c);
    c->clear();
    c->addItems(items);
    c->setCurrentIndex(-1);
}

}  // namespace communications::dialog
