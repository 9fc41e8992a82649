/*
 * Shows the units of a row in a label, offers the rows of a units table in a popup menu and puts
 * the chosen key back into the row. Menu items and their keys are kept in two parallel vectors,
 * and the key of the shown units is kept as the tag. Choosing an item changes only the label and
 * the tag; the row gets the key when WriteChosen is called. ShowUnits, in contrast, may write to
 * the row itself.
 */
#include "calvane/editors/UnitsChooser.h"

#include <QAction>
#include <QCursor>
#include <QMenu>

#include "platform/ui/latin1.h"

namespace calvane {

using CalvaneCommon::OpenTableOn;
using CalvaneCommon::ValueText;
using data::CommandType;
using data::CursorType;
using data::LockType;
using data::Recordset;

void ClickLabel::mousePressEvent(QMouseEvent* event) {
    QLabel::mousePressEvent(event);
    if (isEnabled() && onClick) onClick();
}

UnitsChooser::UnitsChooser(QWidget* window, QLabel* display, const std::string& menuName,
                           const std::string& menuCaption, const std::string& itemName, std::string table,
                           std::string keyColumn)
    : window_(window),
      display_(display),
      menu_(new QMenu(ui::Q(menuCaption), window)),
      itemName_(itemName),
      table_(std::move(table)),
      keyColumn_(std::move(keyColumn)) {
    menu_->setObjectName(ui::Q(menuName));
    // Only a ClickLabel opens the menu on a click; with another label the owner has to call Popup.
    if (auto* label = dynamic_cast<ClickLabel*>(display_)) label->onClick = [this] { Popup(); };
    auto* item = menu_->addAction("Unknown");
    item->setObjectName(ui::Q(itemName_));
    item->setEnabled(false);
    // The first item is connected once here, because FillUnitsMenu keeps it and only changes its
    // text and state.
    QObject::connect(item, &QAction::triggered, window_, [this] { Choose(0); });
    items_.push_back(item);
    itemTags_.push_back("");
}

void FillUnitsMenu(QMenu* menu, std::vector<QAction*>& items, std::vector<std::string>& tags, Recordset* rs,
                   const std::string& table, const std::string& keyColumn, const std::string& itemName,
                   QObject* context, const std::function<void(int index)>& choose) {
    // Item 0 stays (the designed item); the others go.
    while (items.size() > 1) {
        // Item and tag are removed together, since Choose uses one index for both vectors.
        menu->removeAction(items.back());
        delete items.back();
        items.pop_back();
        tags.pop_back();
    }
    items[0]->setText("Unknown");
    items[0]->setEnabled(false);
    tags[0].clear();
    if (!CalvaneCommon::Positioned(rs)) return;
    auto units = OpenTableOn(rs->ActiveConnection(), table, CursorType::Unspecified, LockType::Unspecified);
    if (CalvaneCommon::IsEmptyRecordset(*units)) return;
    units->MoveFirst();
    for (size_t i = 0; !units->EOF_(); ++i, units->MoveNext()) {
        std::string caption = ValueText(units->Value("Label"));
        std::string tag = ValueText(units->Value(keyColumn));
        // The first row goes into the kept item. With three units rows, row 0 fills item 0 and
        // rows 1 and 2 get new items that call choose with 1 and 2.
        if (i == 0) {
            items[0]->setText(ui::Q(caption));
            items[0]->setEnabled(true);
            tags[0] = tag;
            continue;
        }
        auto* item = menu->addAction(ui::Q(caption));
        item->setObjectName(ui::Q(itemName));
        int index = static_cast<int>(i);
        // The handler holds copies of choose and index, as both are gone when the user clicks.
        // Using context as receiver ends the connection when that object is destroyed.
        QObject::connect(item, &QAction::triggered, context, [choose, index] { choose(index); });
        items.push_back(item);
        tags.push_back(tag);
    }
}

void UnitsChooser::LoadMenu(Recordset* rs) {
    FillUnitsMenu(menu_, items_, itemTags_, rs, table_, keyColumn_, itemName_, window_,
                  [this](int index) { Choose(index); });
}

void UnitsChooser::ShowUnits(Recordset* rs) {
    if (!CalvaneCommon::Positioned(rs)) return;
    // The second round is for a key that no units row has. If the row holds 7 and the table starts
    // with 1, the first round sets the column to Null, and the second finds no key, writes 1 and
    // shows that row.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The label is disabled until units are found, and stays so if the units table is empty.
        Show("Unknown", tag_, false);
        Variant key = rs->Value(keyColumn_);
        std::shared_ptr<Recordset> units;
        if (CalvaneCommon::Present(key)) {
            // The key is a bound value: the row's column is not pasted into SQL.
            units = std::make_shared<Recordset>();
            units->Open("SELECT * FROM " + table_ + " WHERE [" + keyColumn_ + "] = ?", rs->ActiveConnection(),
                        CursorType::Unspecified, LockType::Unspecified, CommandType::Text, {key});
            if (CalvaneCommon::IsEmptyRecordset(*units)) {
                rs->SetValue(keyColumn_, Variant::Null());
                continue;  // again, now without units: the first units row
            }
        } else {
            units = OpenTableOn(rs->ActiveConnection(), table_, CursorType::Unspecified, LockType::Unspecified);
            if (CalvaneCommon::IsEmptyRecordset(*units)) return;
            units->MoveFirst();
            rs->SetValue(keyColumn_, units->Value(keyColumn_));
        }
        Show(ValueText(units->Value("Label")), ValueText(units->Value(keyColumn_)), true);
        return;
    }
}

void UnitsChooser::Popup() {
    if (display_ && !display_->isEnabled()) return;
    menu_->popup(QCursor::pos());
}

void UnitsChooser::Choose(int index) {
    if (index < 0 || static_cast<size_t>(index) >= items_.size()) return;
    // The label keeps its enabled state, so a choice made by code does not unlock a disabled
    // display.
    Show(ui::S(items_[static_cast<size_t>(index)]->text()), itemTags_[static_cast<size_t>(index)],
         display_ ? display_->isEnabled() : true);
}

void UnitsChooser::WriteChosen(Recordset& rs) const {
    // A tag that is not numeric leaves the row's column untouched.
    if (CalvaneCommon::IsNumericText(tag_)) rs.SetValue(keyColumn_, Variant(tag_));
}

void UnitsChooser::Show(const std::string& caption, const std::string& tag, bool enabled) {
    tag_ = tag;
    if (display_) {
        display_->setText(ui::Q(caption));
        display_->setProperty("Tag", ui::Q(tag));
        display_->setEnabled(enabled);
    }
    // Listeners are told even when there is no label, and also when the caption is the same as
    // before.
    if (onShown) onShown(caption);
}

}  // namespace calvane
