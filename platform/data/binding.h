#pragma once
// Binds editor controls to the fields of a recordset: each control shows its
// field of the current row, and writes its value back into the recordset's
// edit buffer when the user is done with it (a text box when it loses focus
// or Enter is pressed, a check box when clicked). All controls of one
// recordset share that one buffer; Update or CancelUpdate on the recordset
// ends the edit, and Show() refreshes the controls after a move.
#include <QObject>

#include <memory>
#include <string>
#include <vector>

#include "platform/data/data.h"

class QCheckBox;
class QLineEdit;
class QWidget;

namespace data {

class RecordBinding : public QObject {
    Q_OBJECT
public:
    explicit RecordBinding(std::shared_ptr<Recordset> recordset, QObject* parent = nullptr);

    void Bind(QLineEdit* box, const std::string& field);
    void Bind(QCheckBox* box, const std::string& field);

    // Shows the current row (empty controls at BOF/EOF).
    void Show();
    // Writes every control whose value differs from its field into the edit buffer.
    void WriteBack();
    const std::shared_ptr<Recordset>& recordset() const { return rs_; }

private:
    struct Bound {
        QWidget* widget;
        std::string field;
        bool isCheck;
    };
    void WriteOne(const Bound& b);
    bool HasRow() const;

    std::shared_ptr<Recordset> rs_;
    std::vector<Bound> bound_;
    bool showing_ = false;
};

}  // namespace data
