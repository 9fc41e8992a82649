/*
 * Takes a RecordBinding through a whole edit on the rows made by TwoRows: show, change, write,
 * cancel and move. The controls are declared before the binding because it keeps plain pointers to
 * them and must not outlive them.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>

#include "platform/data/binding.h"
#include "testing/raised_error.h"

using automation::Variant;

namespace {

std::shared_ptr<data::Recordset> TwoRows() {
    auto rs = std::make_shared<data::Recordset>();
    rs->AppendField("Label", data::DataType::VarWChar, 20);
    rs->AppendField("Count", data::DataType::Integer);
    rs->AppendField("Active", data::DataType::Boolean);
    rs->Open();
    rs->AddNew({"Label", "Count", "Active"}, {Variant("first"), Variant::Null(), Variant(true)});
    rs->AddNew({"Label", "Count", "Active"}, {Variant("second"), Variant(int32_t(2)), Variant(false)});
    rs->MoveFirst();
    return rs;
}

TEST(RecordBinding, ControlsShowTheRowAndShareOneEditBuffer) {
    auto rs = TwoRows();
    QLineEdit label, count;
    QCheckBox active;
    data::RecordBinding binding(rs);
    binding.Bind(&label, "Label");
    binding.Bind(&count, "Count");
    binding.Bind(&active, "Active");
    // FieldNamed raises before anything is stored, so the label keeps its single, valid binding.
    EXPECT_EQ(testing_support::RaisedError([&] { binding.Bind(&label, "Nope"); }).HResult(), data::E_ITEM_NOT_FOUND);
    binding.Show();
    EXPECT_EQ(label.text(), "first");
    EXPECT_EQ(count.text(), "");
    EXPECT_TRUE(active.isChecked());

    // an untouched Null stays Null; edited values reach the one buffer
    binding.WriteBack();
    EXPECT_EQ(rs->Mode(), data::EditMode::None);
    label.setText("renamed");
    // setText does not emit editingFinished, so the test emits it to stand for the user leaving
    // the box.
    emit label.editingFinished();
    active.click();
    EXPECT_EQ(rs->Mode(), data::EditMode::InProgress);
    EXPECT_EQ(rs->Value("Label").ToString(), "renamed");
    EXPECT_FALSE(rs->Value("Active").ToBoolean());
    EXPECT_TRUE(rs->Value("Count").IsNull());
    count.setText("x");
    // The recordset refuses "x" for an integer field, and the error passes out through WriteBack.
    EXPECT_EQ(testing_support::RaisedError([&] { binding.WriteBack(); }).HResult(), data::E_ARGUMENT);
    rs->CancelUpdate();
    binding.Show();
    EXPECT_EQ(label.text(), "first");

    rs->MoveNext();
    binding.Show();
    EXPECT_EQ(label.text(), "second");
    EXPECT_EQ(count.text(), "2");
    // This moves past the second and last row, so Show has no row and clears the label.
    rs->MoveNext();
    binding.Show();
    EXPECT_EQ(label.text(), "");
}

}  // namespace
