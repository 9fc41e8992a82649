#include "trelwin/console/ctlConsole.h"

#include <QFont>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include "platform/automation/propertybag.h"
#include "platform/runtime/numtext.h"

namespace trelwin {

ctlConsole::ctlConsole(QWidget* parent) : QWidget(parent), box_(new QPlainTextEdit(this)) {
    setObjectName("txtConsole");
    box_->setObjectName("txtConsole");
    box_->setReadOnly(false);
    box_->setLineWrapMode(QPlainTextEdit::NoWrap);
    box_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont f("Courier New");
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    f.setPointSizeF(9.75);
    box_->setFont(f);
    // The text box always fills the control.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(box_);
}

void ctlConsole::SetText(const std::string& t) {
    text_ = ApplyConsoleCap(t);
    std::string shown;
    shown.reserve(text_.size());
    for (std::size_t i = 0; i < text_.size(); ++i) {
        if (text_[i] == '\r' && i + 1 < text_.size() && text_[i + 1] == '\n') continue;
        shown += text_[i];
    }
    box_->setPlainText(QString::fromLatin1(shown.data(), static_cast<qsizetype>(shown.size())));
    QTextCursor c = box_->textCursor();
    c.movePosition(QTextCursor::End);
    box_->setTextCursor(c);
}

void ctlConsole::UserControl_ReadProperties(const automation::PropertyBag& bag) {
    const automation::Variant v = bag.ReadProperty("Text", automation::Variant(std::string()));
    SetText(v.ToString());
}

void ctlConsole::UserControl_WriteProperties(automation::PropertyBag& bag) const {
    bag.WriteProperty("Text", automation::Variant(text_));
}

int ctlConsole::SelStart() const {
    // Positions count CR LF as two characters, as the text does.
    int pos = box_->textCursor().selectionStart();
    int lines = box_->document()->findBlock(pos).blockNumber();
    return pos + lines;
}

int ctlConsole::SelLength() const {
    const QTextCursor c = box_->textCursor();
    return c.selectionEnd() - c.selectionStart();
}

std::string ctlConsole::ValueText(double v) { return rt::PlainText(v); }

std::string ctlConsole::ValueText(long long v) { return rt::PlainText(static_cast<int64_t>(v)); }

}  // namespace trelwin
