/*
 * Moves values between the current row of a recordset and Qt controls, writing only what differs.
 * Bind checks the field, remembers the control and routes its signal to WriteOne, which WriteBack
 * also runs for every bound control. Show and WriteOne both ask HasRow first, so without a usable
 * row the controls are emptied and nothing is written.
 */
#include "platform/data/binding.h"
#include "platform/data/convert.h"

#include <QCheckBox>
#include <QLineEdit>

namespace data {

namespace {
using detail::Q;
using detail::S;
std::string Text(const Variant& v) { return v.IsNull() || v.IsEmpty() ? std::string() : v.ToString(); }
}  // namespace

RecordBinding::RecordBinding(std::shared_ptr<Recordset> recordset, QObject* parent)
    : QObject(parent), rs_(std::move(recordset)) {}

void RecordBinding::Bind(QLineEdit* box, const std::string& field) {
    rs_->FieldNamed(field);  // raises for a field the recordset does not have
    bound_.push_back({box, field, false});
    // The handler captures its own copy, since a later push_back can reallocate bound_ and
    // invalidate references into it.
    Bound b = bound_.back();
    connect(box, &QLineEdit::editingFinished, this, [this, b] { WriteOne(b); });
}

void RecordBinding::Bind(QCheckBox* box, const std::string& field) {
    rs_->FieldNamed(field);
    bound_.push_back({box, field, true});
    Bound b = bound_.back();
    connect(box, &QCheckBox::clicked, this, [this, b] { WriteOne(b); });
}

bool RecordBinding::HasRow() const {
    return rs_->State() == ObjectState::Open && !rs_->BOF() && !rs_->EOF_() && rs_->Mode() != EditMode::Delete;
}

void RecordBinding::Show() {
    showing_ = true;
    const bool row = HasRow();
    for (const auto& b : bound_) {
        Variant v = row ? rs_->Value(b.field) : Variant();
        if (b.isCheck)
            static_cast<QCheckBox*>(b.widget)->setChecked(!v.IsNull() && !v.IsEmpty() && v.ToBoolean());
        else
            static_cast<QLineEdit*>(b.widget)->setText(Q(Text(v)));
    }
    showing_ = false;
}

void RecordBinding::WriteOne(const Bound& b) {
    if (showing_ || !HasRow()) return;
    Variant now = rs_->Value(b.field);
    if (b.isCheck) {
        bool on = static_cast<QCheckBox*>(b.widget)->isChecked();
        // A Null or Empty field matches neither state of the box, so it goes on to be written.
        if (!now.IsNull() && !now.IsEmpty() && now.ToBoolean() == on) return;
        rs_->SetValue(b.field, Variant(on));
        return;
    }
    std::string text = S(static_cast<QLineEdit*>(b.widget)->text());
    if (text == Text(now)) return;  // unchanged: a Null stays Null
    // An emptied box stores Null, not an empty text.
    rs_->SetValue(b.field, text.empty() ? Variant::Null() : Variant(text));
}

void RecordBinding::WriteBack() {
    for (const auto& b : bound_) WriteOne(b);
}

}  // namespace data
