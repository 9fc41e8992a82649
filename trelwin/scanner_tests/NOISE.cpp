/*
 * Lays out a fixed result window from one table of box descriptions and keeps the text of each box
 * in a map beside the widgets. The constructor makes and names each widget before SetBox fills it,
 * because SetBox finds widgets by object name. Box answers from the map, so a caller gets back
 * exactly what was written and not what the widget shows.
 */
#include "trelwin/scanner_tests/NOISE.h"

#include "platform/ui/form_fonts.h"
#include "trelwin/console/form_twips.h"

#include <QFont>
#include <QLabel>

#include <algorithm>
#include <cstdlib>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace trelwin {

NOISE::NOISE(QWidget* parent) : QWidget(parent) {
    setObjectName("NOISE");
    setWindowTitle("Auto Accuracy Test With Data Scatter Determination ( NOISE )");
    resize(10740 / kTwip, 8355 / kTwip);
    setFont(ui::FormFont("MS Sans Serif", 12));
    auto label = [this](const char* text, int left, int top, int width) {
        auto* l = new QLabel(text, this);
        l->setGeometry(Twips(left, top, width, 300));
    };
    // One row per box. The caption has its own position because it does not always line up with
    // its box, and multiLine picks the widget class.
    struct Box {
        const char* name;
        const char* label;
        int left, top, width, height;
        int labelLeft, labelTop;
        const char* initial;
        bool multiLine;
    } boxes[] = {
        {"LRNbox", "LRN", 360, 600, 795, 495, 360, 240, "Text1", false},
        {"DPXbox", "Px Desired", 1200, 600, 1335, 495, 1200, 240, "Text1", false},
        {"FSPXbox", "Full Scale", 2760, 600, 1095, 495, 2760, 240, "", false},
        {"Nsets", "N-sets", 4080, 600, 855, 495, 4080, 240, "", false},
        {"CurSet", "Curr. Set", 5760, 600, 975, 495, 5760, 240, "", false},
        {"PxActualBox", "Px Applied", 7320, 600, 1215, 495, 7320, 240, "", false},
        {"MeanPxBox", "Mean Indicated", 8760, 600, 1695, 495, 8760, 240, "", false},
        // The result boxes are as wide as their two lines ("0.02500  (noise)",
        // "4096 accuracy") at the window's face, and end with the box below.
        {"MeanErrorBox", "Mean Error - px and % FS", 240, 5880, 3600, 735, 240, 5520, "", true},
        {"SPECbox", "Accuracy Spec.", 3960, 5880, 2100, 735, 4080, 5520, "", true},
        {"PassBox", "Pass Count", 6180, 5880, 1845, 735, 6300, 5400, "", true},
        {"FailBox", "Fail Count", 8130, 5880, 1845, 735, 8250, 5400, "", true},
        // Its caption above it, between it and the row above.
        {"AATStats", "Statistical Data", 240, 6960, 9735, 1335, 240, 6645, "", true},
    };
    for (const Box& b : boxes) {
        // A caption may reach as far as the next caption beside it, or the
        // window's edge.
        int room = 10740 - 120 - b.labelLeft;
        // Captions less than 300 apart in height count as one row. "Px Desired" starts at 1200 and
        // its neighbour at 2760, so its room is 2760 - 120 - 1200 = 1440, wider than its box of
        // 1335. "LRN" has room for only 720 and keeps its box width of 795.
        for (const Box& next : boxes)
            if (std::abs(next.labelTop - b.labelTop) < 300 && next.labelLeft > b.labelLeft)
                room = std::min(room, next.labelLeft - 120 - b.labelLeft);
        const int width = std::max(b.width, room);
        label(b.label, b.labelLeft, b.labelTop, width);
        QWidget* w = nullptr;
        if (b.multiLine) {
            auto* e = new QPlainTextEdit(this);
            e->setFont(ui::FormFont("MS Sans Serif", 10));
            if (std::string(b.name) == "AATStats") e->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            w = e;
        } else {
            w = new QLineEdit(this);
        }
        // The name must be set before SetBox below, or the initial text would reach the map but
        // not the widget.
        w->setObjectName(b.name);
        w->setGeometry(Twips(b.left, b.top, b.width, b.height));
        SetBox(b.name, b.initial);
    }
    label("Port by port detail for current applied pressure", 360, 1200, 9735);
    disp_ = new ctlConsole(this);
    disp_->setObjectName("AATDisp");
    disp_->setFont(ui::FormFont("Courier New", 10));
    disp_->setGeometry(Twips(240, 1560, 10455, 3735));
}

void NOISE::SetBox(const std::string& name, const std::string& text) {
    // The map is written first, so text for a name that has no widget is still kept and can be
    // read back.
    texts_[name] = text;
    if (auto* e = findChild<QLineEdit*>(QString::fromStdString(name)))
        e->setText(Shown(text));
    else if (auto* p = findChild<QPlainTextEdit*>(QString::fromStdString(name)))
        p->setPlainText(Shown(text));
}

std::string NOISE::Box(const std::string& name) const {
    // A name that was never written gives an empty string, the same answer as a box written empty.
    const auto it = texts_.find(name);
    return it == texts_.end() ? std::string() : it->second;
}

}  // namespace trelwin
