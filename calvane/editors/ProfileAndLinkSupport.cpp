/*
 * Keeps up to 100 profile points and shows them 20 at a time, in a frame that names their units
 * and opens a menu to change them. LoadPoints fills the slots and scrolling redraws the cells from
 * them, so the slots hold the data and the cells are a view of one page. The window must set
 * shows, or the cells stay blank. ShowRecordUnits takes the units from the record and ChooseUnits
 * takes them from the menu; both set the frame's caption and tag together. The free functions
 * report dropped points, build and search toolbars by key, and read a table's largest key.
 */
#include "calvane/editors/ProfileAndLinkSupport.h"

#include <QAction>
#include <QCursor>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QToolBar>

#include "calvane/editors/UnitsChooser.h"
#include "platform/ui/ui.h"

namespace calvane {

using CalvaneCommon::ValueText;
using CalvaneCommon::IsEmptyRecordset;
using CalvaneCommon::Positioned;
using CalvaneCommon::Present;
using data::CommandType;
using data::CursorType;
using data::LockType;
using data::Recordset;

void ClickFrame::mousePressEvent(QMouseEvent* event) {
    QGroupBox::mousePressEvent(event);
    // A disabled frame, as SetFrame leaves it while no units are known, opens no menu.
    if (isEnabled() && onClick) onClick();
}

// ---- The point grid

PointGrid::PointGrid(QWidget* window, const std::string& caption, std::string unitsCaption, std::string noUnitsTip,
                     const std::string& menuName, const std::string& itemName, std::string unitsTable,
                     std::string unitsKey)
    : fraCyclePoints(new ClickFrame(ui::Q(caption), window)),
      hsbPointsGroup(new QScrollBar(Qt::Horizontal, fraCyclePoints)),
      mnuUnits(new QMenu("Units", window)),
      window_(window),
      unitsCaption_(std::move(unitsCaption)),
      noUnitsTip_(std::move(noUnitsTip)),
      itemName_(itemName),
      unitsTable_(std::move(unitsTable)),
      unitsKey_(std::move(unitsKey)) {
    // Slots start as Null, the mark for no point, because a default-made Variant would be Empty
    // instead.
    for (auto& v : PointValues) v = Variant::Null();
    fraCyclePoints->setObjectName("fraCyclePoints");
    // popup returns at once; the choice arrives later through an item's triggered signal.
    fraCyclePoints->onClick = [this] { mnuUnits->popup(QCursor::pos()); };
    auto* grid = new QGridLayout(fraCyclePoints);
    // Four columns of five cells, each beside its label.
    for (int i = 0; i < kCells; ++i) {
        auto* label = new QLabel(QString::number(i + 1) + ")", fraCyclePoints);
        label->setObjectName("lblCyclePoint");
        label->setProperty("Index", i);
        auto* cell = new QLineEdit(fraCyclePoints);
        cell->setObjectName("txtCyclePoint");
        cell->setProperty("Index", i);
        lblCyclePoint[static_cast<size_t>(i)] = label;
        txtCyclePoint[static_cast<size_t>(i)] = cell;
        // Cells run down each column: i = 7 gives row 2 and the second column pair, so its label
        // sits in column 2 and its box in column 3.
        grid->addWidget(label, i % 5, (i / 5) * 2);
        grid->addWidget(cell, i % 5, (i / 5) * 2 + 1);
    }
    hsbPointsGroup->setObjectName("hsbPointsGroup");
    // 100 slots over 20 cells give pages 0 to 4.
    hsbPointsGroup->setRange(0, kSlots / kCells - 1);
    hsbPointsGroup->setPageStep(1);
    hsbPointsGroup->setValue(0);
    grid->addWidget(hsbPointsGroup, 5, 0, 1, 8);
    // The connection ends with window_, not with this object, and the lambda holds this grid's
    // address. The grid must therefore stay in place for as long as the window's controls can send
    // signals.
    QObject::connect(hsbPointsGroup, &QScrollBar::valueChanged, window_, [this] { ShowPointsPage(); });

    mnuUnits->setObjectName(ui::Q(menuName));
    auto* item = mnuUnits->addAction("Unknown");
    item->setObjectName(ui::Q(itemName_));
    item->setEnabled(false);
    QObject::connect(item, &QAction::triggered, window_, [this] { ChooseUnits(0); });
    // items_ and itemTags_ run in parallel: ChooseUnits reads both at the same index, so even this
    // disabled item needs a tag.
    items_.push_back(item);
    itemTags_.push_back("");
}

int PointGrid::Page() const { return hsbPointsGroup->value(); }

// The index counts within the page shown; SlotOf turns it into a slot.
int PointGrid::CellIndex(const QWidget* widget) const {
    for (int i = 0; i < kCells; ++i)
        if (txtCyclePoint[static_cast<size_t>(i)] == widget) return i;
    return -1;
}

void PointGrid::ClearSlots() {
    for (auto& v : PointValues) v = Variant::Null();
}

void PointGrid::ShowPointsPage() {
    const int p = Page();
    for (int i = 0; i < kCells; ++i) {
        // Page 2, cell 3 gives slot 43, whose label reads "44)" because labels count from 1.
        const size_t slot = static_cast<size_t>(p * kCells + i);
        lblCyclePoint[static_cast<size_t>(i)]->setText(QString::number(p * kCells + i + 1) + ")");
        const Variant& v = PointValues[slot];
        // A value that shows refuses leaves its cell blank but stays in its slot.
        txtCyclePoint[static_cast<size_t>(i)]->setText(shows && shows(v) ? ui::Q(v.ToString()) : QString());
    }
}

// Kept items close up: a refused item uses no slot, so the points after it move forward. With 103
// items kept, the first 100 fill the slots and the result ends with "3 point(s) beyond the first
// 100".
std::vector<std::string> PointGrid::LoadPoints(const std::vector<std::string>& items,
                                               const std::function<bool(const std::string&)>& keep) {
    ClearSlots();
    std::vector<std::string> dropped;
    size_t next = 0;
    size_t beyond = 0;
    for (const auto& item : items) {
        if (!keep(item)) {
            // An empty item (";;", a trailing ";") is no point at all.
            if (item.find_first_not_of(' ') != std::string::npos) dropped.push_back(item);
            continue;
        }
        if (next < PointValues.size())
            PointValues[next++] = Variant(item);
        else
            ++beyond;
    }
    if (beyond) dropped.push_back(std::to_string(beyond) + " point(s) beyond the first " + std::to_string(kSlots));
    ShowPointsPage();
    // The bar sends valueChanged just when its value changes. If it already stands at 0 nothing is
    // redrawn by this call, so the page is also shown directly.
    hsbPointsGroup->setValue(0);
    ShowPointsPage();
    return dropped;
}

// A cell disabled by its own setEnabled call stays disabled when the frame is enabled again, so
// the frame's state is passed on to each cell. Run this after a change of the frame's state or
// tooltip.
void PointGrid::EnablePointCells() {
    const bool enabled = fraCyclePoints->isEnabled();
    const QString tip = fraCyclePoints->toolTip();
    for (int i = 0; i < kCells; ++i) {
        for (QWidget* w : {static_cast<QWidget*>(lblCyclePoint[static_cast<size_t>(i)]),
                           static_cast<QWidget*>(txtCyclePoint[static_cast<size_t>(i)])}) {
            w->setEnabled(enabled);
            w->setToolTip(tip);
        }
    }
    hsbPointsGroup->setEnabled(enabled);
}

// Both parallel lists are handed over together, and a choice comes back to ChooseUnits as an index
// into them.
void PointGrid::LoadUnitsMenu(Recordset* rs) {
    FillUnitsMenu(mnuUnits, items_, itemTags_, rs, unitsTable_, unitsKey_, itemName_, window_,
                  [this](int index) { ChooseUnits(index); });
}

// Showing the units can also change the row: an absent key, or one that matches no units row, is
// replaced through SetValue. Update is not called here, so storing the change is left to the
// caller.
void PointGrid::ShowRecordUnits(Recordset* rs) {
    if (!Positioned(rs)) return;
    // At most twice: a key that names no units row is dropped, and the first
    // units row is taken the second time.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Each pass starts from the disabled frame, so the return for an empty units table leaves
        // the grid disabled with its tooltip.
        SetFrame(unitsCaption_, "", false, noUnitsTip_);
        Variant key = rs->Value(unitsKey_);
        auto units = std::make_shared<Recordset>();
        if (Present(key)) {
            units->Open("SELECT * FROM " + unitsTable_ + " WHERE [" + unitsKey_ + "] = ?", rs->ActiveConnection(),
                        CursorType::Unspecified, LockType::Unspecified, CommandType::Text, {key});
            if (IsEmptyRecordset(*units)) {
                // With the key now Null, the second pass takes the other branch and picks the
                // first units row.
                rs->SetValue(unitsKey_, Variant::Null());
                continue;
            }
        } else {
            units->Open(unitsTable_, rs->ActiveConnection(), CursorType::Unspecified, LockType::Unspecified,
                        CommandType::Table);
            if (IsEmptyRecordset(*units)) return;
            units->MoveFirst();
            // The row takes this key so that what it holds agrees with the units shown.
            rs->SetValue(unitsKey_, units->Value(unitsKey_));
        }
        SetFrame(unitsCaption_ + " (" + ValueText(units->Value("Label")) + ")", ValueText(units->Value(unitsKey_)), true, "");
        return;
    }
}

// Changes the caption and the tag but not the record; the window can read the choice through
// Tag(). With the units caption "Pressure Points" and an item "bar", the title becomes "Pressure
// Points (bar)".
void PointGrid::ChooseUnits(int index) {
    if (index < 0 || static_cast<size_t>(index) >= items_.size()) return;
    tag_ = itemTags_[static_cast<size_t>(index)];
    fraCyclePoints->setTitle(ui::Q(unitsCaption_ + " (" + ui::S(items_[static_cast<size_t>(index)]->text()) + ")"));
    fraCyclePoints->setProperty("Tag", ui::Q(tag_));
}

void PointGrid::SetFrame(const std::string& caption, const std::string& tag, bool enabled, const std::string& tip) {
    tag_ = tag;
    fraCyclePoints->setTitle(ui::Q(caption));
    fraCyclePoints->setProperty("Tag", ui::Q(tag));
    fraCyclePoints->setEnabled(enabled);
    fraCyclePoints->setToolTip(ui::Q(tip));
    // Comes last, since it copies the enabled state and tooltip just set on the frame to the
    // cells.
    EnablePointCells();
}

void ReportPointsNotKept(const std::vector<std::string>& dropped, const std::string& title) {
    if (dropped.empty()) return;
    // Long lists are cut: the operator needs to know that points went, and
    // which ones first.
    std::string list;
    size_t shown = 0;
    for (const auto& item : dropped) {
        // Twelve dropped points give ten lines and then "...".
        if (shown == 10) {
            list += "\r\n...";
            break;
        }
        list += "\r\n" + item;
        ++shown;
    }
    ui::MsgBox("These stored points were not kept and will be left out when the profile is saved:" + list,
               ui::Buttons::OK, ui::Icon::Exclamation, title);
}

// ---- Toolbars and messages

QToolBar* MakeKeyedToolbar(QWidget* parent, const std::string& name, const std::vector<std::string>& keys,
                           std::function<void(const std::string& key)> onButton) {
    std::vector<std::pair<std::string, std::string>> buttons;
    for (const auto& key : keys) buttons.emplace_back(key, key);
    return MakeButtonToolbar(parent, name, buttons, std::move(onButton));
}

// The match is exact, case included. A key without a button gives nullptr, which the caller has to
// check.
QAction* ToolbarButton(QToolBar* bar, const std::string& key) {
    for (QAction* a : bar->actions())
        if (a->objectName() == ui::Q(key)) return a;
    return nullptr;
}

Variant LargestKey(data::Connection& connection, const std::string& table, const std::string& keyField) {
    // table and keyField are the window's own constants, never outside text.
    auto rs = connection.Query("SELECT MAX([" + keyField + "]) AS [Largest] FROM " + table);
    if (rs->EOF_()) return Variant::Null();
    Variant v = rs->Value(size_t{0});
    // MAX over a table without rows still yields one row, holding Null, so an empty table is
    // caught here and not by the EOF test.
    return Present(v) ? v : Variant::Null();
}

}  // namespace calvane
