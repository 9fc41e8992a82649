/*
 * Builds the about box in code from positions in twips and fills in the title and version from the
 * header's constants. The constructor makes the widgets as children of the dialog, which deletes
 * them with itself, connects the two buttons and calls Form_Load last. OK closes the box; the
 * other button starts the program named in AboutConfig, or shows a message when none can be
 * started.
 */
#include "trelwin/console/frmAbout.h"

#include "platform/system/process.h"
#include "platform/ui/form_fonts.h"
#include "platform/ui/ui.h"
#include "trelwin/console/form_twips.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

namespace trelwin {

AboutSettings AboutConfig;

namespace {

// Drawn at run time, so no image file is needed. The fill comes first because a new QPixmap holds
// undefined pixels. The letter's size is set in pixels, so that it suits the 32 by 32 square at
// any screen resolution.
QPixmap AboutIcon() {
    QPixmap pix(32, 32);
    pix.fill(Qt::darkBlue);
    QPainter p(&pix);
    p.setPen(Qt::yellow);
    QFont f = ui::FormFont("Arial");
    f.setPixelSize(20);
    f.setBold(true);
    p.setFont(f);
    p.drawText(pix.rect(), Qt::AlignCenter, "T");
    return pix;
}

// Takes x, y, w and h in twips and rounds them down to pixels: 1050, 240, 3885, 480 becomes 70,
// 16, 259, 32.
QLabel* Label(QWidget* parent, const char* name, const char* text, int x, int y, int w, int h) {
    auto* l = new QLabel(QString::fromLatin1(text), parent);
    l->setObjectName(name);
    l->setGeometry(x / kTwip, y / kTwip, w / kTwip, h / kTwip);
    l->setWordWrap(true);
    return l;
}

}  // namespace

frmAbout::frmAbout(QWidget* parent) : QDialog(parent) {
    setObjectName("frmAbout");
    setWindowTitle("About MyApp");
    setFixedSize(5730 / kTwip, 3600 / kTwip);
    const QPixmap icon = AboutIcon();
    setWindowIcon(QIcon(icon));
    picIcon_ = new QLabel(this);
    picIcon_->setObjectName("picIcon");
    picIcon_->setPixmap(icon);
    // Only the position is in twips (240 / 15 = 16); the size is the pixmap's own, in pixels.
    picIcon_->setGeometry(240 / kTwip, 240 / kTwip, 32, 32);
    lblTitle_ = Label(this, "lblTitle", "Application Title", 1050, 240, 3885, 480);
    lblVersion_ = Label(this, "lblVersion", "Version", 1050, 780, 3885, 225);
    lblDescription_ = Label(this, "lblDescription", "Enhanced RBX52 Application for Linux.", 1050, 1125, 3885, 570);
    lblDisclaimer_ = Label(this, "lblDisclaimer",
                           "This is new software.  Both your positive and negative feedback are appreciated.", 255,
                           2625, 3870, 825);
    // 1815 and 1830 twips are 121 and 122 pixels, so the two lines, each 2 pixels high, overlap by
    // one row.
    for (int y : {1815, 1830}) {
        auto* line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setGeometry(90 / kTwip, y / kTwip, 5400 / kTwip, 2);
    }
    cmdOK_ = new QPushButton("OK", this);
    cmdOK_->setObjectName("cmdOK");
    cmdOK_->setGeometry(4140 / kTwip, 2625 / kTwip, 1365 / kTwip, 345 / kTwip);
    cmdOK_->setDefault(true);
    cmdSysInfo_ = new QPushButton("&System Info...", this);
    cmdSysInfo_->setObjectName("cmdSysInfo");
    cmdSysInfo_->setGeometry(4140 / kTwip, 3075 / kTwip, 1365 / kTwip, 345 / kTwip);
    connect(cmdOK_, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    connect(cmdSysInfo_, &QPushButton::clicked, this, [this] { cmdSysInfo_Click(); });
    Form_Load();
}

// Replaces the caption and label texts the constructor put in, so both labels must exist before it
// runs. The numbers 3, 1 and 1 give "Version 3.1.1".
void frmAbout::Form_Load() {
    const std::string title = kAppTitle;
    setWindowTitle(QString::fromLatin1("About " + title));
    lblVersion_->setText(QString::fromLatin1("Version " + std::to_string(kAppMajor) + "." + std::to_string(kAppMinor) +
                                             "." + std::to_string(kAppRevision)));
    lblTitle_->setText(QString::fromLatin1(title));
}

void frmAbout::cmdOK_Click() { accept(); }

void frmAbout::StartSysInfo() {
    // There is no system registry here to name the program; the setting does.
    const std::string& program = AboutConfig.SysInfoProgram;
    // An empty name ends the test early, so no start is tried without a program; a start that
    // returns false leads to the same message.
    if (!program.empty() && sys::StartProgram(program, {}, false)) return;
    ui::MsgBox("System Information Is Unavailable At This Time", ui::Buttons::OK, ui::Icon::None, kAppTitle);
}

}  // namespace trelwin
