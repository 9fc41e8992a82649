#pragma once
// What the profile windows and the windows with link toolbars share beyond
// the common routines: the point grid of the pressure and temperature
// profiles (20 cells on five pages over 100 point slots, in a frame whose
// caption names the units) and toolbars with buttons told apart by key.
#include <QGroupBox>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calvane/editors/CalvaneCommon.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QScrollBar;
class QToolBar;

namespace calvane {

// A frame that reports clicks (the points frame opens the units menu so).
class ClickFrame : public QGroupBox {
public:
    using QGroupBox::QGroupBox;
    std::function<void()> onClick;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

class PointGrid {
public:
    static constexpr int kCells = 20;
    static constexpr int kSlots = 100;

    // caption: the frame's caption at creation; unitsCaption: the text the
    // units are appended to ("Pressure Points"); noUnitsTip: the tooltip while
    // no units are known.
    PointGrid(QWidget* window, const std::string& caption, std::string unitsCaption, std::string noUnitsTip,
              const std::string& menuName, const std::string& itemName, std::string unitsTable,
              std::string unitsKey);

    ClickFrame* fraCyclePoints;
    std::array<QLabel*, kCells> lblCyclePoint{};
    std::array<QLineEdit*, kCells> txtCyclePoint{};
    QScrollBar* hsbPointsGroup;
    QMenu* mnuUnits;

    // The point slots: Null, or the point (its stored text, or its value).
    std::array<Variant, kSlots> PointValues;
    // Whether a slot's value is shown in its cell.
    std::function<bool(const Variant&)> shows;

    int Page() const;
    int SlotOf(int cell) const { return Page() * kCells + cell; }
    // The cell's index, or -1.
    int CellIndex(const QWidget* widget) const;
    void ClearSlots();
    void ShowPointsPage();
    // Empties the slots, fills them with the items kept, shows page 0 and
    // returns the items that were not kept (bad ones and those beyond 100).
    std::vector<std::string> LoadPoints(const std::vector<std::string>& items,
                                        const std::function<bool(const std::string&)>& keep);
    void EnablePointCells();

    // The units menu: item 0 "Unknown" disabled, then one item per units row.
    void LoadUnitsMenu(data::Recordset* rs);
    // The units of the row in the frame's caption; a row without (valid) units
    // takes the first units row at once; no units rows: the grid is disabled.
    void ShowRecordUnits(data::Recordset* rs);
    void ChooseUnits(int index);
    const std::string& Tag() const { return tag_; }
    const std::vector<QAction*>& UnitsItems() const { return items_; }

private:
    void SetFrame(const std::string& caption, const std::string& tag, bool enabled, const std::string& tip);

    QWidget* window_;
    std::string unitsCaption_, noUnitsTip_, itemName_, unitsTable_, unitsKey_;
    std::vector<QAction*> items_;
    std::vector<std::string> itemTags_;
    std::string tag_;
};

// Tells the operator which stored points a profile window could not keep.
void ReportPointsNotKept(const std::vector<std::string>& dropped, const std::string& title);

// A toolbar whose buttons (actions) carry their key as objectName and data.
QToolBar* MakeKeyedToolbar(QWidget* parent, const std::string& name, const std::vector<std::string>& keys,
                           std::function<void(const std::string& key)> onButton);
QAction* ToolbarButton(QToolBar* bar, const std::string& key);

// The largest key of a table (Null when it has no row): a key above it was
// made after this call.
Variant LargestKey(data::Connection& connection, const std::string& table, const std::string& keyField);

}  // namespace calvane
