#pragma once
// The console control: one multi-line, fixed-pitch text box that keeps at most
// 32000 characters and always shows its last line.
#include "trelwin/link/console_sink.h"

#include <QTimer>
#include <QWidget>

#include <string>

class QPlainTextEdit;

namespace automation {
class PropertyBag;
}

namespace trelwin {

class ctlConsole : public QWidget, public ConsoleSink {
    Q_OBJECT
public:
    explicit ctlConsole(QWidget* parent = nullptr);

    std::string Text() const override { return text_; }
    void SetText(const std::string& t) override;
    // Adds x at the end of the box and takes what the cap cuts off its
    // front, instead of rewriting the whole box.
    void Append(const std::string& x) override;
    void Show() override { setVisible(true); }

    // Appends each value in turn, one assignment per value.
    template <typename... Values>
    void WriteConsole(const Values&... values) {
        (Append(ValueText(values)), ...);
    }
    void WriteConsoleLine(const std::string& text = std::string()) { Append(text + "\r\n"); }

    // The text persists under "Text" in the control's property bag.
    void UserControl_ReadProperties(const automation::PropertyBag& bag);
    void UserControl_WriteProperties(automation::PropertyBag& bag) const;

    // Caret position and selection length of the text box, in characters.
    int SelStart() const;
    int SelLength() const;

    QPlainTextEdit* textBox() const { return box_; }

private:
    static std::string ValueText(const std::string& s) { return s; }
    static std::string ValueText(const char* s) { return s; }
    static std::string ValueText(double v);
    static std::string ValueText(long long v);
    static std::string ValueText(int v) { return ValueText(static_cast<long long>(v)); }

    // Holds the box's painting back for a moment after a write, so that a
    // burst of writes is painted once (see the .cpp).
    void HoldRepaint();

    QPlainTextEdit* box_;
    QTimer repaint_;
    // The text exactly as written (CR LF line breaks); the box shows it with
    // the platform's line breaks.
    std::string text_;
};

}  // namespace trelwin
