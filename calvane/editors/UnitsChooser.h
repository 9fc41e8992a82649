#pragma once
// The units of a window whose row has a units column (excitation, pressure,
// temperature units): the label that shows them and opens the units menu on
// a click, the menu filled from the units table, and the choice written back
// into the row.
#include <QLabel>

#include <functional>
#include <string>
#include <vector>

#include "calvane/editors/CalvaneCommon.h"

class QAction;
class QMenu;
class QObject;
class QWidget;

namespace calvane {

// A label that reports clicks (the units displays open their menu so).
class ClickLabel : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> onClick;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// Refills a units menu whose items[0] is its first, kept item: that item
// shows the first units row of table (or "Unknown", disabled, when rs is not
// positioned or the table is empty), and every further row gets an item named
// itemName that calls choose with its index. tags gets each item's key.
void FillUnitsMenu(QMenu* menu, std::vector<QAction*>& items, std::vector<std::string>& tags, data::Recordset* rs,
                   const std::string& table, const std::string& keyColumn, const std::string& itemName,
                   QObject* context, const std::function<void(int index)>& choose);

// ---- The units menu and units display of a window whose row has a units
// column (excitation, pressure, temperature units).
class UnitsChooser {
public:
    // display: the label (or frame title holder) that shows the units; a click
    // on it pops the menu up. itemName: the objectName of the menu items.
    UnitsChooser(QWidget* window, QLabel* display, const std::string& menuName, const std::string& menuCaption,
                 const std::string& itemName, std::string table, std::string keyColumn);

    // The units menu filler: item 0 "Unknown" disabled, then one item per
    // units row (caption Label, tag the key) when rs is positioned.
    void LoadMenu(data::Recordset* rs);
    // The units selection: shows the row's units, and gives a row without
    // (valid) units the first units row, written at once into the row.
    void ShowUnits(data::Recordset* rs);
    // Pops the menu up at the mouse (a disabled display takes no click).
    void Popup();
    // Picks menu item i (as the user's click does).
    void Choose(int index);
    // OK: writes the chosen key into the row when the tag is numeric.
    void WriteChosen(data::Recordset& rs) const;

    const std::string& Tag() const { return tag_; }
    QMenu* Menu() const { return menu_; }
    const std::vector<QAction*>& Items() const { return items_; }
    QLabel* Display() const { return display_; }
    // Called whenever the shown units change (caption; for windows that also
    // write the units into a frame caption).
    std::function<void(const std::string& caption)> onShown;

private:
    void Show(const std::string& caption, const std::string& tag, bool enabled);

    QWidget* window_;
    QLabel* display_;
    QMenu* menu_;
    std::string itemName_;
    std::string table_, keyColumn_;
    std::vector<QAction*> items_;
    std::vector<std::string> itemTags_;
    std::string tag_;
};

}  // namespace calvane
