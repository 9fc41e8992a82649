// Every tool window and dialog as it opens: each entry box, button, list or
// other input widget it shows lies inside the window and under no other
// widget, so that the operator can see it and reach it; every text it shows
// (captions, list entries, boxes) is whole at the desktop's fonts, no caption
// is drawn over another, and a box of several lines shows all of them. CTest
// runs it once per font set of testing/fonts (FONTCONFIG_FILE).
#include "calvane/database/frmConfigureInstrument.h"
#include "calvane/database/frmDatabaseLogin.h"
#include "calvane/database/frmEquipmentCalibrationsLogin.h"
#include "calvane/editors/frmCopyMethod.h"
#include "calvane/editors/frmDUTTestDefinition.h"
#include "calvane/editors/frmExcitationTestEditor.h"
#include "calvane/editors/frmGroupTestDefinition.h"
#include "calvane/editors/frmLeakTestEditor.h"
#include "calvane/editors/frmPressureProfile.h"
#include "calvane/editors/frmSelectCalvane.h"
#include "calvane/editors/frmSelectKeyedRecord.h"
#include "calvane/editors/frmTempRefTestEditor.h"
#include "calvane/editors/frmTemperatureProfile.h"
#include "calvane/editors/frmTestConfigEditor.h"
#include "calvane/editors/frmTestDefEditor.h"
#include "communications/frmConnectionDialog.h"
#include "communications/frmGpibDevices.h"
#include "communications/frmSerialPortOptions.h"
#include "platform/ui/form_fonts.h"
#include "platform/ui/ui.h"
#include "testing/scratch_dir.h"
#include "trelwin/console/caption_wrap.h"
#include "trelwin/calibration/CoeffLoad.h"
#include "trelwin/calibration/FirmDn.h"
#include "trelwin/calibration/MultiPointCalibration.h"
#include "trelwin/calibration/SNIPAdd.h"
#include "trelwin/calibration/SensitiveCalibration.h"
#include "trelwin/calunit/PCU_CAL.h"
#include "trelwin/console/Trelwin_Main.h"
#include "trelwin/console/frmAbout.h"
#include "trelwin/link/packets.h"
#include "trelwin/displays/Max_Performance_Demo.h"
#include "trelwin/displays/ShowScanForm.h"
#include "trelwin/displays/SpeedDemoForm.h"
#include "trelwin/displays/UDPSpeedDemoForm.h"
#include "trelwin/production/CoeffLoadTest.h"
#include "trelwin/production/Ostrel_Final_Test.h"
#include "trelwin/production/msdiT.h"
#include "trelwin/scanner_tests/AAF.h"
#include "trelwin/scanner_tests/AATUserMode.h"
#include "trelwin/scanner_tests/ChannelCheck.h"
#include "trelwin/scanner_tests/Histogram.h"
#include "trelwin/scanner_tests/NOISE.h"
#include "trelwin/setup/Configure.h"
#include "trelwin/setup/Device_form.h"
#include "trelwin/sheets/Data_Comparison.h"
#include "trelwin/sheets/RTWave.h"
#include "trelwin/sheets/nrtFFT.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyleOption>
#include <QTabBar>
#include <QTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QSlider>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace trelwin {
namespace {

bool IsInput(const QWidget* w) {
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractButton*>(w) ||
           qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QAbstractScrollArea*>(w) || qobject_cast<const QSlider*>(w);
}

// A widget the operator reads or uses; its own parts (a spin box's line
// edit, a list's scroll bars) are not counted apart from it.
bool IsShownPart(const QWidget* w) {
    return IsInput(w) || qobject_cast<const QLabel*>(w) || qobject_cast<const QProgressBar*>(w);
}

struct Placed {
    const QWidget* widget;
    QRect rect;  // in the window's coordinates
};

std::string NameOf(const QWidget* w) {
    std::string name = w->objectName().toStdString();
    if (name.empty()) name = "(unnamed)";
    return name + " [" + w->metaObject()->className() + "]";
}

// The widgets of window that show, each with its place in the window.
std::vector<Placed> ShownParts(QWidget& window) {
    std::vector<Placed> out;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (!IsShownPart(w) || !w->isVisibleTo(&window) || w->isWindow()) continue;
        bool part = false;
        for (QWidget* p = w->parentWidget(); p && p != &window; p = p->parentWidget())
            if (IsShownPart(p) || qobject_cast<QTabBar*>(p)) part = true;
        if (part) continue;
        out.push_back({w, QRect(w->mapTo(&window, QPoint(0, 0)), w->size())});
    }
    return out;
}

// Every layout of window, outer ones first, each on its widget's present
// size, as the resize events of a show would run them.
void LayOut(QWidget& window) {
    window.ensurePolished();
    std::vector<QWidget*> level{&window};
    while (!level.empty()) {
        std::vector<QWidget*> next;
        for (QWidget* w : level) {
            if (QLayout* l = w->layout()) {
                l->invalidate();
                l->activate();
            }
            for (QWidget* c : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (!c->isWindow()) next.push_back(c);
        }
        level = std::move(next);
    }
}

// Whether the text of each label, button, check box, list entry and box of
// a window shows whole at the widget's font: the texts the widget cannot show
// in full, each named with its widget.
QString Bare(QString text) {
    // A mnemonic's "&" is not drawn; "&&" is one "&".
    text.replace("&&", QString(QChar(1)));
    text.remove('&');
    text.replace(QChar(1), "&");
    return text;
}

// Whether text fits into width x height at the font of fm: on its own lines
// or, when wrap, broken at spaces as a word-wrapped caption is.
bool Fits(const QFontMetrics& fm, const QString& text, int width, int height, bool wrap) {
    if (text.trimmed().isEmpty()) return true;
    if (wrap) {
        for (const QString& word : text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
            if (fm.horizontalAdvance(word) > width) return false;
        return fm.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text).height() <= height;
    }
    const QStringList lines = text.split('\n');
    for (const QString& line : lines)
        if (fm.horizontalAdvance(line) > width) return false;
    return fm.height() * static_cast<int>(lines.size()) <= height + fm.leading();
}

std::vector<std::string> CutTexts(QWidget& window) {
    std::vector<std::string> cut;
    auto check = [&](const QWidget* w, const QString& text, const QRect& room, bool wrap) {
        if (!Fits(w->fontMetrics(), text, room.width(), room.height(), wrap))
            cut.push_back(NameOf(w) + " \"" + text.toStdString() + "\" in " + std::to_string(room.width()) + "x" +
                          std::to_string(room.height()));
    };
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&window) || w->isWindow()) continue;
        // A place holder the form keeps out of sight shows no text.
        if (w->width() <= 1 || w->height() <= 1) continue;
        if (auto* l = qobject_cast<QLabel*>(w)) {
            if (l->textFormat() == Qt::RichText || Qt::mightBeRichText(l->text()) || l->text().isEmpty()) continue;
            const int m = l->margin() + std::max(l->indent(), 0);
            check(l, Bare(l->text()), l->contentsRect().adjusted(m, m, -m, -m), l->wordWrap());
        } else if (auto* b = qobject_cast<QPushButton*>(w)) {
            QStyleOptionButton o;
            o.initFrom(b);
            o.text = b->text();
            const QRect room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &o, b);
            check(b, Bare(b->text()), room, b->property(kWrapsCaption).toBool());
        } else if (auto* c = qobject_cast<QCheckBox*>(w)) {
            QStyleOptionButton o;
            o.initFrom(c);
            o.text = c->text();
            check(c, Bare(c->text()), c->style()->subElementRect(QStyle::SE_CheckBoxContents, &o, c), false);
        } else if (auto* r = qobject_cast<QRadioButton*>(w)) {
            QStyleOptionButton o;
            o.initFrom(r);
            o.text = r->text();
            check(r, Bare(r->text()), r->style()->subElementRect(QStyle::SE_RadioButtonContents, &o, r), false);
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            const QRect room(0, 0, g->width() - 2 * g->fontMetrics().averageCharWidth(), g->height());
            check(g, Bare(g->title()), room, false);
        } else if (auto* box = qobject_cast<QComboBox*>(w)) {
            QStyleOptionComboBox o;
            o.initFrom(box);
            o.editable = box->isEditable();
            const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &o, QStyle::SC_ComboBoxEditField, box);
            for (int i = 0; i < box->count(); ++i) check(box, box->itemText(i), QRect(0, 0, field.width(), field.height()), false);
        } else if (auto* list = qobject_cast<QListWidget*>(w)) {
            const QRect inside = list->contentsRect();
            const int rowHeight = list->count() > 0 ? list->sizeHintForRow(0) : 0;
            const bool scrolls = rowHeight * list->count() > inside.height();
            // A list shows whole entries: none is cut at its lower edge.
            if (scrolls && rowHeight > 0 && inside.height() % rowHeight != 0)
                cut.push_back(NameOf(list) + " \"" + list->item(inside.height() / rowHeight)->text().toStdString() +
                              "\" cut at the lower edge of " + std::to_string(inside.height()) + " rows of " +
                              std::to_string(rowHeight));
            // The entries of a list that scrolls sideways can all be read, as
            // can the names on disk that a folder or file list shows.
            if (list->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn || list->objectName() == "Dir1" ||
                list->objectName() == "File1")
                continue;
            int room = inside.width() - 2 * list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list);
            if (list->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn ||
                (scrolls && list->verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded))
                room -= list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list->verticalScrollBar());
            for (int i = 0; i < list->count(); ++i) check(list, list->item(i)->text(), QRect(0, 0, room, inside.height()), false);
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            // What the operator types scrolls in its box; what the window
            // puts there shows whole.
            if (qobject_cast<QAbstractSpinBox*>(edit->parentWidget()) || qobject_cast<QComboBox*>(edit->parentWidget())) continue;
            const QMargins m = edit->textMargins();
            const QRect room = edit->contentsRect().adjusted(2 + m.left(), 0, -2 - m.right(), 0);
            check(edit, edit->text(), room, false);
        }
    }
    return cut;
}

// Where a caption (a label's text, a group box's title) is drawn, in the
// window's coordinates; empty when the widget draws none.
QRect CaptionArea(QWidget& window, const QWidget* w) {
    if (!w->isVisibleTo(&window) || w->isWindow() || w->width() <= 1 || w->height() <= 1) return {};
    QRect area;
    if (auto* l = qobject_cast<const QLabel*>(w)) {
        const QString text = Bare(l->text());
        if (l->textFormat() == Qt::RichText || Qt::mightBeRichText(l->text()) || text.trimmed().isEmpty()) return {};
        const int m = l->margin() + std::max(l->indent(), 0);
        const QRect room = l->contentsRect().adjusted(m, m, -m, -m);
        const QFontMetrics fm = l->fontMetrics();
        area = fm.boundingRect(room, int(l->alignment()) | (l->wordWrap() ? Qt::TextWordWrap : 0), text);
        if (!l->wordWrap() && !text.contains('\n')) {
            // Blanks around a caption take room but draw nothing.
            const qsizetype lead = text.indexOf(QRegularExpression("\\S"));
            const qsizetype trail = text.size() - 1 - text.lastIndexOf(QRegularExpression("\\S"));
            area.adjust(fm.horizontalAdvance(text.left(lead)), 0, -fm.horizontalAdvance(text.right(trail)), 0);
        }
        area &= l->rect();
    } else if (auto* g = qobject_cast<const QGroupBox*>(w)) {
        if (Bare(g->title()).trimmed().isEmpty()) return {};
        QStyleOptionGroupBox o;
        o.initFrom(g);
        o.text = g->title();
        o.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        o.textAlignment = g->alignment();
        area = g->style()->subControlRect(QStyle::CC_GroupBox, &o, QStyle::SC_GroupBoxLabel, g) & g->rect();
    } else {
        return {};
    }
    return area.isEmpty() ? QRect() : area.translated(w->mapTo(&window, QPoint(0, 0)));
}

// The captions of window drawn over each other, each pair named.
std::vector<std::string> CaptionsOverEachOther(QWidget& window) {
    std::vector<std::pair<const QWidget*, QRect>> captions;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        const QRect area = CaptionArea(window, w);
        if (!area.isEmpty()) captions.emplace_back(w, area);
    }
    std::vector<std::string> over;
    for (std::size_t i = 0; i < captions.size(); ++i)
        for (std::size_t j = i + 1; j < captions.size(); ++j)
            if (captions[i].second.intersects(captions[j].second))
                over.push_back(NameOf(captions[i].first) + " and " + NameOf(captions[j].first));
    return over;
}

// The boxes of several lines that cannot show all the lines of their text
// whole (window laid out as a show lays it out): each would need its scroll
// bar. A box that always shows a scroll bar scrolls that way by design (a
// console, a log).
std::vector<std::string> BoxesShortOfLines(QWidget& window) {
    std::vector<std::string> shortOf;
    for (QAbstractScrollArea* box : window.findChildren<QAbstractScrollArea*>()) {
        QString text;
        if (auto* p = qobject_cast<QPlainTextEdit*>(box))
            text = p->toPlainText();
        else if (auto* t = qobject_cast<QTextEdit*>(box))
            text = t->toPlainText();
        else
            continue;
        if (!box->isVisibleTo(&window) || text.trimmed().isEmpty()) continue;
        const bool cutBelow = box->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOn && box->verticalScrollBar()->maximum() > 0;
        const bool cutAcross =
            box->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOn && box->horizontalScrollBar()->maximum() > 0;
        if (cutBelow || cutAcross)
            shortOf.push_back(NameOf(box) + " \"" + text.toStdString() + "\" in " + std::to_string(box->width()) + "x" +
                              std::to_string(box->height()) + (cutBelow ? " (lines cut below)" : " (lines cut across)"));
    }
    return shortOf;
}

using Factory = std::function<std::unique_ptr<QWidget>()>;

template <typename W>
std::pair<std::string, Factory> Window(const char* name) {
    return {name, [] { return std::unique_ptr<QWidget>(new W); }};
}

// The windows whose layout is checked, some with the texts of a run in their boxes.
std::vector<std::pair<std::string, Factory>> ToolWindows() {
    return {
        Window<CoeffLoad>("CoeffLoad"),
        Window<FirmDn>("FirmDn"),
        Window<MultiPointCalibration>("MultiPointCalibration"),
        Window<SNIPAdd>("SNIPAdd"),
        Window<SensitiveCalibration>("SensitiveCalibration"),
        Window<calunit::PCU_CAL>("PCU_CAL"),
        Window<frmAbout>("frmAbout"),
        Window<Max_Performance_Demo>("Max_Performance_Demo"),
        {"ShowScanForm with a packet's time stamp",
         [] {
             auto w = std::make_unique<ShowScanForm>();
             // The widest stamp a run shows.
             Packets.Header[7] = 9999999;
             const float stamp[] = {2026, 12, 31, 23, 59, 59, 999};
             for (int i = 0; i < 7; ++i) Packets.Header[static_cast<std::size_t>(13 + i)] = stamp[i];
             w->findChild<QLineEdit*>("Text1")->setText(QString::fromStdString(ShowScanForm::StatusLine()));
             return std::unique_ptr<QWidget>(std::move(w));
         }},
        Window<SpeedDemoForm>("SpeedDemoForm"),
        Window<UDPSpeedDemoForm>("UDPSpeedDemoForm"),
        Window<CoeffLoadTest>("CoeffLoadTest"),
        Window<Ostrel_Final_Test>("Ostrel_Final_Test"),
        Window<msdiT>("msdiT"),
        Window<AAF>("AAF"),
        {"AAF with the accuracy test's results",
         [] {
             auto w = std::make_unique<AAF>();
             w->SetBox("MeanErrorBox", " -0.01234  (eu) or \r\n -0.01234  %FS");
             w->SetBox("AATStats", " std dev of error =  0.01234 \r\n 99 percent confidence level =  0.01234 \r\n\r\n"
                                   " Std Dev as a percent of full scale =  0.01234 \r\n"
                                   " Mean + Three Std Dev, percent of full scale =  0.01234 ");
             return std::unique_ptr<QWidget>(std::move(w));
         }},
        Window<AATUserMode>("AATUserMode"),
        Window<ChannelCheck>("ChannelCheck"),
        Window<Histogram>("Histogram"),
        Window<NOISE>("NOISE"),
        {"NOISE with the combined test's results",
         [] {
             // The boxes as the combined noise and accuracy test fills them.
             auto w = std::make_unique<NOISE>();
             w->SetBox("SPECbox", " 0.05000  (acc)\r\n 0.02500  (noise)");
             w->SetBox("MeanErrorBox", " mean error =  -0.01234\r\n Std Dev of error  0.01234 ");
             w->SetBox("PassBox", "4096 accuracy \r\n4096  noise ");
             w->SetBox("FailBox", "4096 accuracy \r\n4096  noise ");
             return std::unique_ptr<QWidget>(std::move(w));
         }},
        Window<Configure>("Configure"),
        Window<Device_form>("Device_form"),
        Window<Data_Comparison>("Data_Comparison"),
        Window<RTWave>("RTWave"),
        Window<nrtFFT>("nrtFFT"),
        Window<communications::frmConnectionDialog>("frmConnectionDialog"),
        Window<communications::frmSerialPortOptions>("frmSerialPortOptions"),
        Window<communications::frmGpibDevices>("frmGpibDevices"),
        Window<calvane::frmCopyMethod>("frmCopyMethod"),
        Window<calvane::frmSelectCalvane>("frmSelectCalvane"),
        Window<calvane::frmSelectKeyedRecord>("frmSelectKeyedRecord"),
        Window<calvane::frmExcitationTestEditor>("frmExcitationTestEditor"),
        Window<calvane::frmLeakTestEditor>("frmLeakTestEditor"),
        Window<calvane::frmTempRefTestEditor>("frmTempRefTestEditor"),
        Window<calvane::frmPressureProfile>("frmPressureProfile"),
        Window<calvane::frmTemperatureProfile>("frmTemperatureProfile"),
        Window<calvane::frmDUTTestDefinition>("frmDUTTestDefinition"),
        Window<calvane::frmGroupTestDefinition>("frmGroupTestDefinition"),
        Window<calvane::frmTestDefEditor>("frmTestDefEditor"),
        Window<calvane::frmTestConfigEditor>("frmTestConfigEditor"),
        Window<calvane::frmDatabaseLogin>("frmDatabaseLogin"),
        Window<calvane::frmEquipmentCalibrationsLogin>("frmEquipmentCalibrationsLogin"),
        Window<calvane::frmConfigureInstrument>("frmConfigureInstrument"),
        // Last: its load starts the program's state afresh, and the log files
        // it opens go to a program folder of the test's own.
        Window<Trelwin_Main>("Trelwin_Main"),
    };
}

// Laid out at its opening size as a show lays it out, without the show
// (showing starts some windows' procedures): every input inside the window
// and under no other, and every text whole.
void ExpectLaidOutWell(QWidget& window, const std::string& name) {
    LayOut(window);
    const std::vector<Placed> parts = ShownParts(window);
    int inputs = 0;
    for (const Placed& a : parts) {
        if (!IsInput(a.widget)) continue;
        ++inputs;
        EXPECT_TRUE(window.rect().contains(a.rect)) << NameOf(a.widget) << " lies (partly) outside the window";
        for (const Placed& b : parts) {
            if (&a == &b || (IsInput(b.widget) && &b < &a)) continue;  // each pair of inputs once
            EXPECT_FALSE(a.rect.intersects(b.rect)) << NameOf(a.widget) << " overlaps " << NameOf(b.widget);
        }
    }
    EXPECT_GT(inputs, 0) << "no input widget found";
    for (const std::string& cut : CutTexts(window)) ADD_FAILURE() << name << ": cut: " << cut;
    for (const std::string& pair : CaptionsOverEachOther(window))
        ADD_FAILURE() << name << ": captions drawn over each other: " << pair;
    // Drawn once, and its posted layout requests taken, the window's boxes
    // have laid out their texts and shown or hidden their scroll bars as
    // after a show.
    (void)window.grab();
    QCoreApplication::sendPostedEvents();
    for (const std::string& box : BoxesShortOfLines(window)) ADD_FAILURE() << name << ": box too small: " << box;
}

TEST(ToolWindowLayout, NoInputWidgetLiesOutsideTheWindowOrUnderAnotherAndEveryTextFits) {
    ui::ScriptedBackend boxes;
    ui::ScopedBackend useBoxes{boxes};
    const std::vector<std::pair<std::string, Factory>> windows = ToolWindows();
    testsupport::ScratchDir home{"trelwin-layout"};
    setenv("TRELWIN_HOME", home.path().c_str(), 1);
    for (const auto& [name, make] : windows) {
        SCOPED_TRACE(name);
        std::unique_ptr<QWidget> window = make();
        ExpectLaidOutWell(*window, name);
    }
    unsetenv("TRELWIN_HOME");
}

// The font set a run of this test is given (FONTCONFIG_FILE, see
// testing/fonts) is installed and in force: each of its font folders holds
// fonts, "Arial" becomes the face the set makes of it
// (TRELWIN_TEST_ARIAL_FACE), and the windows' faces stay the DejaVu ones.
TEST(ToolWindowLayout, TheDesktopFontSetIsInForce) {
    const char* config = std::getenv("FONTCONFIG_FILE");
    if (!config) GTEST_SKIP() << "the desktop's own fonts";
    QFile file(QString::fromLocal8Bit(config));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << config;
    const QString text = QString::fromUtf8(file.readAll());
    int folders = 0;
    for (const QRegularExpressionMatch& m : QRegularExpression("<dir>([^<]+)</dir>").globalMatch(text)) {
        ++folders;
        EXPECT_FALSE(QDir(m.captured(1)).isEmpty()) << m.captured(1).toStdString()
                                                   << " holds no fonts: scripts/setup --tests installs them";
    }
    EXPECT_GT(folders, 0);
    if (const char* arial = std::getenv("TRELWIN_TEST_ARIAL_FACE")) {
        // Qt names a family that several foundries make "Family [foundry]".
        EXPECT_EQ(QFontInfo(QFont("Arial")).family().remove(QRegularExpression(" \\[.*\\]$")).toStdString(), arial);
    }
    EXPECT_EQ(QFontInfo(ui::FormFont("Arial", 10)).family().toStdString(), "DejaVu Sans");
    EXPECT_EQ(QFontInfo(ui::FormFont("MS Sans Serif", 12)).family().toStdString(), "DejaVu Sans");
    EXPECT_EQ(QFontInfo(ui::FormFont("Courier New", 10)).family().toStdString(), "DejaVu Sans Mono");
}

}  // namespace
}  // namespace trelwin
