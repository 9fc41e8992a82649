/*
 * Builds the result window of an accuracy run: value boxes above and below a console for port
 * detail. One table in the constructor drives the boxes, and each widget's object name is the key
 * by which SetBox reaches it later. SetBox keeps the text in texts_ as well as showing it, and Box
 * answers from texts_ alone.
 */
#include "trelwin/scanner_tests/AAF.h"

#include "platform/ui/form_fonts.h"
#include "trelwin/console/form_twips.h"

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace trelwin {

AAF::AAF(QWidget* parent) : QWidget(parent) {
    setObjectName("AAF");
    setWindowTitle(" Accuracy Demonstration");
    resize(9975 / kTwip, 9165 / kTwip);
    setFont(ui::FormFont("Arial", 10));
    auto label = [this](const char* text, int left, int top, int width) {
        auto* l = new QLabel(text, this);
        l->setGeometry(Twips(left, top, width, 240));
    };
    struct Box {
        const char* name;
        const char* label;
        int left, top, width, height;
        const char* initial;
        bool multiLine;
    } boxes[] = {
        {"LRNbox", "LRN", 120, 360, 615, 495, "Text1", false},
        {"DPXbox", "Px Desired", 960, 360, 1935, 495, "Text1", false},
        {"FSPXbox", "Full Scale Px", 3120, 360, 1815, 495, "", false},
        {"PxActualBox", "Pressure Applied", 5880, 360, 1935, 495, "", false},
        {"MeanPxBox", "Mean Indicated Px", 7920, 360, 1935, 495, "", false},
        // The row is tall enough for the two lines of the mean error box; the
        // port display above gives up the room.
        {"MeanErrorBox", "Mean Error - px and % FS", 120, 6720, 4095, 735, "", true},
        {"SPECbox", "Accuracy Spec.", 4440, 6720, 1695, 735, "", false},
        {"PassBox", "Pass Count", 6360, 6720, 1695, 735, "", false},
        {"FailBox", "Fail Count", 8280, 6720, 1575, 735, "", false},
        {"AATStats", "Statistical Data", 120, 7800, 9735, 1215, "", true},
    };
    for (const Box& b : boxes) {
        QWidget* w = nullptr;
        if (b.multiLine) {
            auto* e = new QPlainTextEdit(this);
            if (std::string(b.name) == "AATStats") e->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            w = e;
        } else {
            w = new QLineEdit(this);
        }
        w->setObjectName(b.name);
        w->setGeometry(Twips(b.left, b.top, b.width, b.height));
        // The caption fills the 240 twips above its box: LRNbox at top 360 has its caption at 120.
        label(b.label, std::string(b.name) == "SPECbox" ? 4560 : b.left, b.top - 240, b.width);
        // Must follow setObjectName, because SetBox finds the widget by that name.
        SetBox(b.name, b.initial);
    }
    label("Port by port detail for current applied pressure", 120, 960, 9735);
    disp_ = new ctlConsole(this);
    disp_->setObjectName("AATDisp");
    // Ends at 1200 + 5175 = 6375 twips, clear of the captions of the row below, which start at
    // 6720 - 240 = 6480.
    disp_->setGeometry(Twips(120, 1200, 9735, 5175));
}

// A name that matches no widget is still stored, but nothing is shown.
void AAF::SetBox(const std::string& name, const std::string& text) {
    texts_[name] = text;
    if (auto* e = findChild<QLineEdit*>(QString::fromStdString(name)))
        e->setText(Shown(text));
    else if (auto* p = findChild<QPlainTextEdit*>(QString::fromStdString(name)))
        p->setPlainText(Shown(text));
}

// Gives the text last passed to SetBox, not what was typed into the widget; a name never set gives
// an empty string.
std::string AAF::Box(const std::string& name) const {
    const auto it = texts_.find(name);
    return it == texts_.end() ? std::string() : it->second;
}

}  // namespace trelwin
