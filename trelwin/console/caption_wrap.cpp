#include "trelwin/console/caption_wrap.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOptionButton>

namespace trelwin {

namespace {

// The application's style, but for a push button's caption, which it breaks
// at spaces and centres in the button.
class WrappingCaptionStyle : public QProxyStyle {
public:
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                      const QWidget* widget) const override {
        const auto* b = qstyleoption_cast<const QStyleOptionButton*>(option);
        if (element != CE_PushButtonLabel || !b || !b->icon.isNull()) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        int flags = Qt::AlignCenter | Qt::TextWordWrap;
        flags |= styleHint(SH_UnderlineShortcut, b, widget) ? Qt::TextShowMnemonic : Qt::TextHideMnemonic;
        drawItemText(painter, b->rect, flags, b->palette, (b->state & State_Enabled) != 0, b->text,
                     QPalette::ButtonText);
    }
};

}  // namespace

void WrapCaption(QPushButton* button) {
    // One style serves every wrapping button; the application owns it.
    static QPointer<WrappingCaptionStyle> style;
    if (!style) {
        style = new WrappingCaptionStyle;
        style->setParent(qApp);
    }
    button->setStyle(style);
    button->setProperty(kWrapsCaption, true);
}

}  // namespace trelwin
