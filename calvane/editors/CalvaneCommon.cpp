#include "calvane/editors/CalvaneCommon.h"

#include <QAction>
#include <QHBoxLayout>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolBar>

#include <chrono>
#include <ctime>

#include "calvane/editors/RecordEditor.h"
#include "calvane/editors/frmSelectCalvane.h"
#include "calvane/editors/frmSelectKeyedRecord.h"
#include "platform/automation/error.h"
#include "platform/runtime/error.h"
#include "platform/ui/ui.h"

namespace calvane {

using data::CommandType;
using data::CursorType;
using CalvaneCommon::ValueText;
using data::LockType;
using data::Recordset;

namespace {
ModalRunner& Runner() {
    static ModalRunner runner;
    return runner;
}
std::map<std::string, EditorFactory>& Forms() {
    static std::map<std::string, EditorFactory> forms;
    return forms;
}

std::shared_ptr<Recordset> OpenTableOn(const std::shared_ptr<data::Connection>& cn, const std::string& table,
                                       CursorType cursor, LockType lock) {
    auto rs = std::make_shared<Recordset>();
    rs->Open(table, cn, cursor, lock, CommandType::Table);
    return rs;
}
}  // namespace

void SetModalRunner(ModalRunner runner) { Runner() = std::move(runner); }

void RunModal(QDialog& window) {
    if (Runner()) {
        // A copy: a runner may install another one for nested windows.
        ModalRunner runner = Runner();
        runner(window);
        return;
    }
    window.exec();
}

void RegisterEditorForm(const std::string& formName, EditorFactory factory) {
    Forms()[formName] = std::move(factory);
}

std::unique_ptr<RecordEditorWindow> CreateEditorWindow(const std::string& formName) {
    auto it = Forms().find(formName);
    if (it == Forms().end() || !it->second) return nullptr;
    return it->second();
}

std::unique_ptr<RecordEditorWindow> RequireEditorWindow(const std::string& formName, const std::string& source) {
    auto window = CreateEditorWindow(formName);
    if (!window)
        automation::Raise(automation::CANNOT_CREATE_OBJECT_HR, source,
                          "There is no editor window named \"" + formName + "\".");
    return window;
}

std::pair<QPushButton*, QPushButton*> MakeOKCancelButtons(QWidget* window) {
    auto* ok = new QPushButton("OK", window);
    ok->setObjectName("cmdOK");
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", window);
    cancel->setObjectName("cmdCancel");
    cancel->setAutoDefault(false);
    return {ok, cancel};
}

QHBoxLayout* RightAlignedButtons(std::initializer_list<QWidget*> buttons) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    for (QWidget* b : buttons) row->addWidget(b);
    return row;
}

namespace CalvaneCommon {

bool Present(const Variant& v) { return !v.IsEmpty() && !v.IsNull(); }
std::string ValueText(const Variant& v) { return Present(v) ? v.ToString() : std::string(); }
std::string TrimSpaces(const std::string& s) {
    const size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

bool Positioned(const Recordset* rs) {
    return rs && rs->State() == data::ObjectState::Open && !rs->BOF() && !rs->EOF_();
}

bool IsEmptyRecordset(const Recordset& rs) { return rs.BOF() && rs.EOF_(); }

bool IsNumericText(const std::string& text) {
    if (text.find_first_not_of(" \t") == std::string::npos) return false;
    return automation::IsNumericText(text);
}

bool IsNumeric(const Variant& v) {
    if (!Present(v) || v.IsObject() || v.IsArray()) return false;
    if (v.IsString()) return IsNumericText(v.ToString());
    return v.IsNumeric();
}

automation::Date Now() {
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    localtime_r(&t, &tm);
    return automation::Date::FromParts(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                       tm.tm_sec);
}

bool EnsureTestLabel(Recordset* rs) {
    if (!Positioned(rs) || Present(rs->Value("Label"))) return true;
    std::string answer = ui::InputBoxText("Enter name for this test.", "Set Test Label");
    if (answer.empty()) return false;
    rs->SetValue("Label", Variant(answer));
    return true;
}

bool EnsureStationType(Recordset* rs) {
    if (!Positioned(rs) || Present(rs->Value("CalvaneID"))) return true;
    frmSelectCalvane picker;
    picker.SetActiveConnection(rs->ActiveConnection());
    picker.ShowModal();
    if (picker.Cancel() || !Present(picker.CalvaneID())) return false;
    rs->SetValue("CalvaneID", picker.CalvaneID());
    return true;
}

Variant SelectLinkedRecord(Recordset& parent, const std::string& table, const std::string& keyField,
                           RecordEditorWindow& editor, QLineEdit* linkText) {
    Variant selected;
    {
        frmSelectKeyedRecord picker;
        picker.IDField = keyField;
        automation::Array captions, fields;
        captions.items = {Variant("Label"), Variant("Date Created"), Variant("Date Modified")};
        fields.items = {Variant("Label"), Variant("DateCreated"), Variant("DateModified")};
        picker.ColumnCaptions = Variant(captions);
        picker.ColumnFields = Variant(fields);
        picker.CalvaneType = parent.Value("CalvaneID");
        picker.DataSource = table;
        picker.Options = static_cast<int32_t>(CommandType::Table);
        picker.ActiveConnection = parent.ActiveConnection();
        picker.ShowModal();
        if (picker.Cancel()) return Variant::Null();
        if (picker.AddNew()) return AddLinkedRecord(parent, table, keyField, editor, linkText);
        selected = picker.SelectedID;
    }
    if (selected.IsNull()) return Variant::Null();
    auto rs = OpenLinkedRecord(parent, table, keyField, selected, CursorType::Dynamic, LockType::ReadOnly);
    if (!rs) return Variant::Null();
    if (linkText) linkText->setText(ui::Q(ValueText(rs->Value("Label"))));
    return selected;
}

Variant AddLinkedRecord(Recordset& parent, const std::string& table, const std::string& keyField,
                        RecordEditorWindow& editor, QLineEdit* linkText) {
    Variant result = Variant::Null();
    Variant station = parent.Value("CalvaneID");
    auto rs = OpenTableOn(parent.ActiveConnection(), table, CursorType::Dynamic, LockType::Pessimistic);
    rs->AddNew();
    rs->SetValue("CalvaneID", Present(station) ? station : Variant::Null());
    editor.SetRecordset(rs);
    editor.ShowModal();
    if (!editor.Cancel()) {
        if (linkText) linkText->setText(ui::Q(ValueText(rs->Value("Label"))));
        // The editor's key property, by the key field's name.
        auto* window = dynamic_cast<RecordEditor*>(&editor);
        result = window ? window->Property(keyField) : editor.Key();
    } else if (rs->State() == data::ObjectState::Open && rs->Mode() == data::EditMode::Add) {
        // A cancelled editor has discarded the new row; make sure nothing of
        // it stays pending whatever way the window went.
        rs->CancelUpdate();
    }
    return result;
}

void EditLinkedRecord(Recordset& parent, const std::string& table, const std::string& keyField,
                      const Variant& linkKey, RecordEditorWindow& editor) {
    if (!Present(linkKey)) return;
    auto rs = OpenLinkedRecord(parent, table, keyField, linkKey, CursorType::Dynamic, LockType::Pessimistic);
    if (!rs) return;
    editor.SetRecordset(rs);
    editor.ShowModal();
}

void RenameTestRecord(Recordset& parent, const std::string& table, const std::string& keyField,
                      const Variant& linkKey, QLineEdit* linkText) {
    auto rs = OpenLinkedRecord(parent, table, keyField, linkKey, CursorType::Dynamic, LockType::Pessimistic);
    if (!rs) return;
    std::string answer = ui::InputBoxText("Enter the new label for this test record in " + table,
                                          "Rename Test Record", ValueText(rs->Value("Label")));
    if (answer.empty()) return;
    rs->SetValue("Label", Variant(answer));
    rs->Update();
    if (linkText) linkText->setText(ui::Q(answer));
}

void UnlinkedKeys::Add(const Variant& key) {
    std::string text = key.ToString();
    if (index_.count(text)) return;
    index_[text] = keys_.size();
    keys_.push_back(key);
}

void ClearLinkedRecord(Variant& linkKey, QLineEdit* linkText, UnlinkedKeys& unlinked) {
    if (linkKey.IsNull()) return;
    try {
        unlinked.Add(linkKey);
    } catch (...) {
    }
    linkKey = Variant::Null();
    if (linkText) linkText->setText("(none)");
}

Variant ShowLinkedLabel(Recordset& parent, const std::string& table, const std::string& keyField,
                        QLineEdit* linkText) {
    if (linkText) linkText->setText("(none)");
    Variant key = parent.Value(keyField);
    if (!Present(key)) return Variant::Null();
    auto rs = OpenLinkedRecord(parent, table, keyField, key, CursorType::Dynamic, LockType::ReadOnly);
    if (!rs) return Variant::Null();
    if (linkText) linkText->setText(ui::Q(ValueText(rs->Value("Label"))));
    return key;
}

std::shared_ptr<Recordset> OpenLinkedRecord(Recordset& parent, const std::string& table,
                                            const std::string& keyField, const Variant& key, CursorType cursor,
                                            LockType lock) {
    if (!Present(key)) return nullptr;
    auto rs = OpenTableOn(parent.ActiveConnection(), table, cursor, lock);
    if (CalvaneCommon::IsEmptyRecordset(*rs)) {
        ui::MsgBox(table + " contains no test records.", ui::Buttons::OK, ui::Icon::Critical, "No Test Found");
        return nullptr;
    }
    rs->MoveFirst();
    // The criterion is evaluated on the rows by the data layer, never pasted into SQL.
    rs->Find(keyField + "=" + data::CriterionLiteral(key), 0, data::SearchDirection::Forward);
    if (rs->EOF_()) {
        ui::MsgBox("No record with " + keyField + " = " + key.ToString() + " was found in " + table,
                   ui::Buttons::OK, ui::Icon::Critical, "Test Not Found");
        return nullptr;
    }
    return rs;
}

void SelectAllText(QLineEdit* box) {
    if (box) box->selectAll();
}

bool RejectNonNumericText(QLineEdit* box) {
    if (!box || IsNumericText(ui::S(box->text()))) return false;
    ui::MsgBox("Please specify a valid numeric value.", ui::Buttons::OK, ui::Icon::Exclamation, "Non-numeric Data");
    SelectAllText(box);
    return true;
}

void ShowErrorMessage(int64_t number, const std::string& description) {
    ui::MsgBox("Error " + std::to_string(number) + "\r\n" + description, ui::Buttons::OK, ui::Icon::Critical,
               "Test Station");
}

std::pair<int64_t, std::string> CurrentError() {
    try {
        throw;
    } catch (const automation::AutomationError& e) {
        return {e.Number(), e.Description()};
    } catch (const rt::RuntimeError& e) {
        return {e.number(), e.description()};
    } catch (const std::exception& e) {
        return {static_cast<int32_t>(0x80004005u), e.what()};
    } catch (...) {
        return {static_cast<int32_t>(0x80004005u), "Unknown error"};
    }
}

void ShowErrorMessage() {
    auto [number, description] = CurrentError();
    ShowErrorMessage(number, description);
}

int32_t MsgBoxStyle(const std::string& prompt, int32_t style, const std::string& title) {
    static const ui::Buttons buttons[] = {ui::Buttons::OK,    ui::Buttons::OKCancel, ui::Buttons::AbortRetryIgnore,
                                          ui::Buttons::YesNoCancel, ui::Buttons::YesNo, ui::Buttons::RetryCancel};
    int32_t b = style & 7;
    ui::Icon icon = ui::Icon::None;
    switch (style & 0x70) {
        case 16: icon = ui::Icon::Critical; break;
        case 32: icon = ui::Icon::Question; break;
        case 48: icon = ui::Icon::Exclamation; break;
        case 64: icon = ui::Icon::Information; break;
        default: break;
    }
    return static_cast<int32_t>(ui::MsgBox(prompt, b < 6 ? buttons[b] : ui::Buttons::OK, icon,
                                           title.empty() ? std::string(kDefaultMessageTitle) : title));
}

}  // namespace CalvaneCommon

WindowSpecifications::WindowSpecifications() : catalog_(std::make_shared<Specifications>()) {
    information_ = catalog_->MessageInformation.Connect(
        [](const std::string& prompt, int32_t style, const std::string& title) {
            CalvaneCommon::MsgBoxStyle(prompt, style, title);
        });
    query_ = catalog_->MessageQuery.Connect(
        [](const std::string& prompt, int32_t style, const std::string& title, int32_t& result) {
            result = CalvaneCommon::MsgBoxStyle(prompt, style, title);
        });
}

// ---- Units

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
    if (auto* label = dynamic_cast<ClickLabel*>(display_)) label->onClick = [this] { Popup(); };
    auto* item = menu_->addAction("Unknown");
    item->setObjectName(ui::Q(itemName_));
    item->setEnabled(false);
    QObject::connect(item, &QAction::triggered, window_, [this] { Choose(0); });
    items_.push_back(item);
    itemTags_.push_back("");
}

void FillUnitsMenu(QMenu* menu, std::vector<QAction*>& items, std::vector<std::string>& tags, Recordset* rs,
                   const std::string& table, const std::string& keyColumn, const std::string& itemName,
                   QObject* context, const std::function<void(int index)>& choose) {
    // Item 0 stays (the designed item); the others go.
    while (items.size() > 1) {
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
        if (i == 0) {
            items[0]->setText(ui::Q(caption));
            items[0]->setEnabled(true);
            tags[0] = tag;
            continue;
        }
        auto* item = menu->addAction(ui::Q(caption));
        item->setObjectName(ui::Q(itemName));
        int index = static_cast<int>(i);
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
    for (int attempt = 0; attempt < 2; ++attempt) {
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
    Show(ui::S(items_[static_cast<size_t>(index)]->text()), itemTags_[static_cast<size_t>(index)],
         display_ ? display_->isEnabled() : true);
}

void UnitsChooser::WriteChosen(Recordset& rs) const {
    if (CalvaneCommon::IsNumericText(tag_)) rs.SetValue(keyColumn_, Variant(tag_));
}

void UnitsChooser::Show(const std::string& caption, const std::string& tag, bool enabled) {
    tag_ = tag;
    if (display_) {
        display_->setText(ui::Q(caption));
        display_->setProperty("Tag", ui::Q(tag));
        display_->setEnabled(enabled);
    }
    if (onShown) onShown(caption);
}

// ---- Links

void RunLinkButton(const std::string& buttonKey, Recordset* parent, RecordLink& link,
                   CalvaneCommon::UnlinkedKeys& unlinked) {
    if (!CalvaneCommon::Positioned(parent)) return;
    auto editor = [&link] { return RequireEditorWindow(link.editorForm, "Calvane.Specifications"); };
    if (buttonKey == "New") {
        auto window = editor();
        Variant key = CalvaneCommon::AddLinkedRecord(*parent, link.table, link.keyField, *window, link.text);
        if (!key.IsNull()) link.key = key;
    } else if (buttonKey == "Select") {
        auto window = editor();
        Variant key = CalvaneCommon::SelectLinkedRecord(*parent, link.table, link.keyField, *window, link.text);
        if (!key.IsNull()) link.key = key;
    } else if (buttonKey == "Open") {
        auto window = editor();
        CalvaneCommon::EditLinkedRecord(*parent, link.table, link.keyField, link.key, *window);
    } else if (buttonKey == "Rename") {
        CalvaneCommon::RenameTestRecord(*parent, link.table, link.keyField, link.key, link.text);
    } else if (buttonKey == "Delete") {
        CalvaneCommon::ClearLinkedRecord(link.key, link.text, unlinked);
    }
}

QToolBar* MakeButtonToolbar(QWidget* parent, const std::string& name,
                            const std::vector<std::pair<std::string, std::string>>& buttons,
                            std::function<void(const std::string& key)> onButton) {
    auto* bar = new QToolBar(parent);
    bar->setObjectName(ui::Q(name));
    for (const auto& button : buttons) {
        const std::string& key = button.first;
        if (key.empty()) {
            bar->addSeparator();
            continue;
        }
        auto* action = bar->addAction(ui::Q(key));
        action->setObjectName(ui::Q(key));
        action->setData(ui::Q(key));
        action->setToolTip(ui::Q(button.second));
        QObject::connect(action, &QAction::triggered, bar, [onButton, key] {
            if (onButton) onButton(key);
        });
    }
    return bar;
}

QToolBar* MakeLinkToolbar(QWidget* parent, const std::string& name,
                          std::function<void(const std::string& key)> onButton) {
    return MakeButtonToolbar(parent, name,
                             {{"New", "New"}, {"Select", "Select"}, {"Open", "Open"}, {"Rename", "Rename"},
                              {"Delete", "Delete"}},
                             std::move(onButton));
}

}  // namespace calvane
