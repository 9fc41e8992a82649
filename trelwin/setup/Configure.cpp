/*
 * Runs the dialog in which a user sets the data folder and file name, the unit of measure and four
 * measurement rows, each a rate with a time or a point count. The constructor builds the controls,
 * connects the handlers and then loads the stored settings. While the dialog is open, handlers
 * copy edits straight into UserInfo and ConfigureState, and three flags keep some of them from
 * answering changes the code itself makes to the boxes. Leaving goes through Close, which checks
 * the rows and the folder, names the logs and writes the settings.
 */
#include "trelwin/setup/Configure.h"
#include "trelwin/console/list_rows.h"

#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/system/events.h"
#include "platform/system/files.h"
#include "platform/system/host.h"
#include "platform/ui/ui.h"
#include "trelwin/console/box_number.h"
#include "trelwin/console/function_file.h"
#include "trelwin/console/launchers.h"
#include "trelwin/console/startup_state.h"
#include "trelwin/link/fast_log.h"
#include "trelwin/link/reader_support.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/user_info.h"
#include "trelwin/link/utilities.h"
#include "trelwin/link/wait.h"
#include "platform/ui/latin1.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>

namespace trelwin {

// Shared state behind the path box. DataFolder and DataFileName are joined with nothing between
// them, so the folder must end in a slash.
ConfigureTables ConfigureState;

namespace {

const char* const kBlankMessage = "SPACE NOT ALLOWED IN DATA PATH -- default set";
const char* const kDefaultName = "default_data_file";
// The root folder takes the place of the fall-back "C:\" of a blank path.
const char* const kRootFolder = "/";
// The position in this table is the unit's row in the list, so the order matters. The limit of 12
// in Form_Load and UnitOfMeasure_Click is its last index.
const char* const kUnits[] = {"User", "psi", "inH2O", "Pa", "kG/m2", "G/cm2", "ATM",
                              "mmHg", "mmH2O", "bar", "kPa", "mBar", "PSF"};

std::string RootMessage() {
    return std::string(" PATH  ******  ") + kRootFolder + "  ***** IS NOT ALLOWED.\r\n\r\n" +
           " You are NOT ALLOWED to put data into the ROOT DIRECTORY of the file system  \r\n\r\n" +
           "  You MUST select some other place to put the data \r\n\r\n" +
           "  PLEASE CHANGE THE DRIVE AND PATH FOR YOUR DATA \r\n  TO WHERE YOU WISH DATA STORED \r\n";
}

// Ends a folder in exactly the slash the path needs: "/data" becomes "/data/" and "/data/" stays
// as it is. An empty folder becomes "/", the root, which Close refuses.
std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// Label of rate row p, which must lie in 0 to 26, since the last lookup has no bounds check. Rows
// 2 to 21 divide in whole numbers: p = 2 gives 1000 Hz, p = 4 gives 333 Hz and p = 21 gives 50 Hz.
// Row 22 is the first entry of kSlow, 25 Hz.
std::string RateText(int p) {
    if (p == 0) return "Hardware Trigger";
    if (p == 1) return "No Delay";
    if (p >= 2 && p <= 21) return std::to_string(static_cast<int>(1000 / (p - 1))) + " Hz";
    static const char* const kSlow[] = {"25 Hz", "10 Hz", "5 Hz", "2 Hz", "1 Hz"};
    return kSlow[p - 22];
}

// A row's number of points, its 32-bit field; a row not in use holds 0.
constexpr BoxRange kPointCounts{0, 2147483647};

// A count from a rate and a time, rounded, kept inside 32 bits.
int32_t Points(double v) {
    const double r = std::nearbyint(v);
    // Only a NaN differs from itself. It has to leave here, as it would pass both limit tests
    // below and its cast to an integer is undefined.
    if (!(r == r)) return 0;
    if (r > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (r < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

// The system's texts are Latin-1 bytes: a box shows each byte as its
// character and gives back the same bytes.
std::string Text(const QLineEdit* box) { return ui::S(box->text()); }
// Looks for the space character only; a tab does not count as a blank.
bool HasBlank(const std::string& s) { return s.find(' ') != std::string::npos; }

}  // namespace

// The environment variable wins when it is set and not empty; otherwise the folder is DATA-TEST
// under the program's own. Either way the result ends in a slash.
std::string DefaultDataFolder() {
    if (const char* f = std::getenv("TRELWIN_DATA_TEST_FOLDER"); f && *f) return WithSlash(f);
    return WithSlash(sys::PathJoin(sys::ProgramFolder(), "DATA-TEST"));
}

Configure::Configure(QWidget* parent) : QDialog(parent) {
    setObjectName("Configure");
    setWindowTitle("Configure and Build Diags");
    // With CustomizeWindowHint only the title is asked for, not a close button, so the usual ways
    // out are the two exit buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto* top = new QVBoxLayout(this);
    BuildFileChoice(top);
    BuildMeasureChoice(top);
    BuildSetupRows(top);
    BuildExitRow(top);
    // The handlers are wired after the design-time state, as the window's own.
    ConnectHandlers();
    Form_Load();
    // Each list shows whole entries, no more than its height holds, and the
    // rate list is as wide as its widest rate.
    ShowWholeRows(Dir1, 1215 / 15);
    ShowWholeRows(UnitOfMeasure, 645 / 15);
    // This has to follow Form_Load, which adds the rates: before it the lists are empty and there
    // is no widest entry to measure.
    for (QListWidget* rates : DataRate) {
        ShowWholeRows(rates, 40);
        rates->setMinimumWidth(WidestEntryWidth(rates));
    }
}

void Configure::BuildFileChoice(QVBoxLayout* top) {
    auto* head = new QGridLayout;
    top->addLayout(head);
    head->addWidget(new QLabel("Select Data Drive "), 0, 0);
    Drive1 = new QComboBox;
    Drive1->addItem(kRootFolder);
    head->addWidget(Drive1, 1, 0);
    head->addWidget(new QLabel("Select Data Path"), 0, 1);
    Dir1 = new QListWidget;
    Dir1->setObjectName("Dir1");
    head->addWidget(Dir1, 1, 1);
    // The stored path ends in a slash, so going up takes two parent_path steps: "/data/run/" gives
    // "/data/run", then "/data". At the root both steps stay at "/". The new path is a finished
    // string before SetDir1Path clears the list, which deletes the item.
    connect(Dir1, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        SetDir1Path(item->text() == ".." ? std::filesystem::path(dir1Path_).parent_path().parent_path().string()
                                         : dir1Path_ + item->text().toStdString());
    });
    head->addWidget(new QLabel("Data File Name"), 0, 2);
    Data_File_Name = new QLineEdit;
    head->addWidget(Data_File_Name, 1, 2);
    auto* frame4 = new QGroupBox("Data File Per Scanner?");
    auto* f4 = new QVBoxLayout(frame4);
    // Qt makes radio buttons exclusive within one parent widget, so each pair needs a group box of
    // its own. Index 1 is the button that stands for a true setting, here and in the pairs below.
    DataFilePerScanner = {new QRadioButton("Single Data File"), new QRadioButton("Data File per QVS")};
    for (auto* b : DataFilePerScanner) f4->addWidget(b);
    DataFilePerScanner[0]->setChecked(true);
    head->addWidget(frame4, 1, 3);
    auto* frame3 = new QGroupBox("Append Data File or Data File per Point ???");
    auto* f3 = new QVBoxLayout(frame3);
    DFO = {new QRadioButton("Append data to existing file"),
           new QRadioButton("New Data file for each data point, with auto increment of file name")};
    for (auto* b : DFO) f3->addWidget(b);
    DFO[0]->setChecked(true);
    head->addWidget(frame3, 2, 2, 1, 2);
    head->addWidget(new QLabel("Drive, Path, and Name"), 2, 0);
    // Design-time text, replaced when Form_Load first shows the path.
    New_Data_Path = new QLineEdit("Text2");
    head->addWidget(New_Data_Path, 3, 0, 1, 2);
}

void Configure::BuildMeasureChoice(QVBoxLayout* top) {
    auto* mid = new QHBoxLayout;
    top->addLayout(mid);
    mid->addWidget(new QLabel("Set Unit of Measure"));
    UnitOfMeasure = new QListWidget;
    mid->addWidget(UnitOfMeasure);
    auto* frame2 = new QGroupBox("Thermal Update Rate");
    auto* f2 = new QHBoxLayout(frame2);
    ThermUp = {new QRadioButton("Best"), new QRadioButton("One Only")};
    for (auto* b : ThermUp) f2->addWidget(b);
    mid->addWidget(frame2);
    DoFFTatEnd = new QCheckBox(" Start FFT at end of each data point");
    mid->addWidget(DoFFTatEnd);
}

void Configure::BuildSetupRows(QVBoxLayout* top) {
    auto* rows = new QGridLayout;
    top->addLayout(rows);
    const char* heads[] = {"", "Setup Name (user defined)", "Data Rate ( Hz )", "Data Time     ( seconds )",
                           "# of data points  (enter if hdware)", "Record Temp"};
    for (int c = 0; c < 6; ++c) rows->addWidget(new QLabel(heads[c]), 0, c);
    for (int i = 0; i < 4; ++i) {
        const auto u = static_cast<std::size_t>(i);
        rows->addWidget(new QLabel(QString("Setup %1").arg(i + 1)), i + 1, 0);
        Setup_Name[u] = new QLineEdit(QString("Setup-%1").arg(i + 1));
        DataRate[u] = new QListWidget;
        DataTime[u] = new QLineEdit("10");
        N_data_points[u] = new QLineEdit;
        DoTempData[u] = new QCheckBox;
        DoTempData[u]->setChecked(true);
        rows->addWidget(Setup_Name[u], i + 1, 1);
        rows->addWidget(DataRate[u], i + 1, 2);
        rows->addWidget(DataTime[u], i + 1, 3);
        rows->addWidget(N_data_points[u], i + 1, 4);
        rows->addWidget(DoTempData[u], i + 1, 5);
    }
}

void Configure::BuildExitRow(QVBoxLayout* top) {
    auto* bottom = new QHBoxLayout;
    top->addLayout(bottom);
    EXIT = new QPushButton("Exit - No Save");
    Text1 = new QPlainTextEdit("Text1");
    Exit_With_save = new QPushButton("Exit - with Save");
    bottom->addWidget(EXIT);
    bottom->addWidget(Text1);
    bottom->addWidget(Exit_With_save);
}

// Connects the controls to their handlers. Most of these signals also fire when the code sets a
// control, so a handler that must not react to that needs one of the flags or a blocked signal.
void Configure::ConnectHandlers() {
    connect(Data_File_Name, &QLineEdit::textChanged, this, [this] { Data_File_Name_Change(); });
    for (auto* b : DataFilePerScanner)
        connect(b, &QRadioButton::toggled, this, [this](bool on) {
            // Switching a pair makes both buttons emit toggled. Acting only on the one turned on
            // gives a single write, made when the new state is in place.
            if (on) UserInfo.FilePerQVS = DataFilePerScanner[1]->isChecked();
        });
    for (auto* b : DFO)
        connect(b, &QRadioButton::toggled, this, [this](bool on) {
            if (on) UserInfo.FilePerPoint = DFO[1]->isChecked();
        });
    for (auto* b : ThermUp)
        connect(b, &QRadioButton::toggled, this, [this](bool on) {
            if (on) UserInfo.ThermRateOne = ThermUp[1]->isChecked();
        });
    // The signal comes with a change of row, so clicking the selected unit again does not run the
    // handler.
    connect(UnitOfMeasure, &QListWidget::currentRowChanged, this, [this](int) { UnitOfMeasure_Click(); });
    for (int i = 0; i < 4; ++i) {
        const auto u = static_cast<std::size_t>(i);
        connect(Setup_Name[u], &QLineEdit::textChanged, this,
                [this, u] { UserInfo.SetupName[u] = Text(Setup_Name[u]); });
        connect(DataRate[u], &QListWidget::currentRowChanged, this, [this, i](int) { DataRate_Click(i); });
        connect(DataTime[u], &QLineEdit::textChanged, this, [this, i] { DataTime_Change(i); });
        connect(N_data_points[u], &QLineEdit::textChanged, this, [this, i] { N_data_points_Change(i); });
        connect(DoTempData[u], &QCheckBox::toggled, this,
                [u](bool on) { UserInfo.SetupDoTemp[u] = on; });
    }
    connect(EXIT, &QPushButton::clicked, this, [this] { EXIT_Click(); });
    connect(Exit_With_save, &QPushButton::clicked, this, [this] { Exit_With_save_Click(); });
}

// Makes folder the current one and rebuilds the list of its subfolders. The ".." entry is added by
// hand and filtered out of the directory listing, so it appears once and first. Dir1_Change is
// called directly to carry the new path into the shared state.
void Configure::SetDir1Path(const std::string& folder) {
    dir1Path_ = WithSlash(folder);
    Dir1->clear();
    Dir1->addItem("..");
    const QDir dir(QString::fromStdString(dir1Path_));
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) Dir1->addItem(name);
    Dir1_Change();
}

// Rebuilds the path box from the shared folder and name. The blank checks read this box, so a
// handler has to call this after changing either part and before testing.
void Configure::ShowPath() {
    New_Data_Path->setText(ui::Q(ConfigureState.DataFolder + ConfigureState.DataFileName));
}

// Fills the controls from the stored settings. The rate, time and point handlers are held off
// meanwhile, because the first box filled in a row would otherwise recalculate points from a
// half-loaded row.
void Configure::Form_Load() {
    loading_ = true;
    for (int p = 0; p <= 26; ++p) RateValues[static_cast<std::size_t>(p)] = setup::RateValue(p);
    TimeHandlerArmed = false;
    RateHandlerArmed = false;
    for (std::size_t i = 0; i < 4; ++i) {
        Setup_Name[i]->setEnabled(false);
        DataRate[i]->setEnabled(false);
        DataTime[i]->setEnabled(false);
        N_data_points[i]->setEnabled(false);
        DoTempData[i]->setEnabled(false);
    }
    std::string base = SystemSetup.BasePath;
    if (!DirFolderExists(base)) {
        const std::string fallBack = DefaultDataFolder();
        std::error_code ec;
        // The error_code form reports a failure through ec instead of throwing a filesystem
        // exception out of the load.
        std::filesystem::create_directories(fallBack, ec);
        const std::string sessionName = TextLogs.SessionLog ? TextLogs.SessionLog->FileName() : std::string();
        const ui::Answer a = ui::MsgBox(" PATH for DATA FILE: " + sessionName + " does not exist.\r\n\r\n" +
                                            " CHANGING PATH FOR DATA TO " + fallBack + "  \r\n\r\n" +
                                            " *** THIS IS A DEFAULT LOCATION, it might not be what you want *** \r\n\r\n" +
                                            "  PLEASE CHANGE THE DRIVE AND PATH FOR YOUR DATA \r\n" +
                                            "  TO WHERE YOU WISH DATA STORED \r\n\r\n",
                                        ui::Buttons::OKCancel);
        // Cancel does not cut the load short: the fall-back folder is still taken and the controls
        // are still filled.
        if (a == ui::Answer::Cancel) {
            RequestEnd();
            Launchers.FormBusy = false;
        }
        SystemSetup.BasePath = fallBack;
    } else {
        SystemSetup.BasePath = base;
    }
    SetDir1Path(SystemSetup.BasePath);
    Data_File_Name->setText(ui::Q(UserInfo.BaseFile));
    ConfigureState.DataFileName = Text(Data_File_Name);
    ShowPath();
    DataFilePerScanner[UserInfo.FilePerQVS ? 1 : 0]->setChecked(true);
    DFO[UserInfo.FilePerPoint ? 1 : 0]->setChecked(true);
    ThermUp[UserInfo.ThermRateOne ? 1 : 0]->setChecked(true);
    for (const char* unit : kUnits) UnitOfMeasure->addItem(unit);
    UnitOfMeasure->setEnabled(true);
    const int unit = UserInfo.UnitIndex;
    // A unit outside 0 to 12 selects nothing. Selecting a row here runs UnitOfMeasure_Click, which
    // has no loading guard, so the load itself can add one to the click count.
    UnitOfMeasure->setCurrentRow(unit >= 0 && unit <= 12 ? unit : -1);
    for (std::size_t i = 0; i < 4; ++i)
        for (int p = 0; p <= 26; ++p) DataRate[i]->addItem(QString::fromStdString(RateText(p)));
    for (std::size_t i = 0; i < 4; ++i) {
        Setup_Name[i]->setText(ui::Q(UserInfo.SetupName[i]));
        const int p = UserInfo.SetupRateIndex[i];
        // An index outside 0 to 26 leaves the row without a rate. Such a row, like one at
        // "Hardware Trigger", keeps its stored number of points below.
        DataRate[i]->setCurrentRow(p >= 0 && p <= 26 ? p : -1);
        DataTime[i]->setText(DataRate[i]->currentRow() == 0 ? QString("MUST-->")
                                                           : QString::fromStdString(rt::NumText(UserInfo.SetupDataTime[i])));
        // The file keeps a timed row's time, not its points: they follow from
        // the rate and the time, as they do while the row is edited.
        const int row = DataRate[i]->currentRow();
        // For example, a rate value of 100 and a time of 2.5 give 250 points, whatever number was
        // stored before.
        if (row >= 1)
            UserInfo.SetupDataPoints[i] = Points(static_cast<double>(RateValues[static_cast<std::size_t>(row)]) *
                                                 static_cast<double>(UserInfo.SetupDataTime[i]));
        N_data_points[i]->setText(QString::fromStdString(setup::SignedText(UserInfo.SetupDataPoints[i])));
        DoTempData[i]->setChecked(UserInfo.SetupDoTemp[i]);
    }
    for (std::size_t i = 0; i < 4; ++i) {
        Setup_Name[i]->setEnabled(true);
        DataRate[i]->setEnabled(true);
        DataTime[i]->setEnabled(true);
        N_data_points[i]->setEnabled(true);
        DoTempData[i]->setEnabled(true);
    }
    // Armed only once all four rows are complete; from here on a change in a box recalculates its
    // row.
    TimeHandlerArmed = true;
    RateHandlerArmed = true;
    // The choice is shown as loaded but the user cannot change it, so Close reads back the value
    // set above.
    DFO[0]->setEnabled(false);
    DFO[1]->setEnabled(false);
    loading_ = false;
}

// Takes over the folder just listed. The test covers the whole path, so a blank in the file name
// also sends the folder to the root. Close refuses the root, which makes the user choose again
// before the settings are saved.
void Configure::Dir1_Change() {
    ConfigureState.DataFolder = WithSlash(dir1Path_);
    ShowPath();
    if (HasBlank(Text(New_Data_Path))) {
        ui::MsgBox(kBlankMessage);
        ConfigureState.DataFolder = kRootFolder;
        ShowPath();
    }
}

// Runs at each change of the text, so a name is judged while it is being typed. A refused name is
// replaced in the shared state and the path box, while the name box keeps what was typed; Close
// deals with that difference.
void Configure::Data_File_Name_Change() {
    ConfigureState.DataFileName = Text(Data_File_Name);
    ShowPath();
    // A changed name starts the fast-log file count again from 0.
    FastLog.FastLogFileCounter = 0;
    // The name becomes part of the session, data and fast-log file names.
    if (HasBlank(Text(New_Data_Path)) || !sys::IsSafeNameComponent(ConfigureState.DataFileName)) {
        ui::MsgBox(kBlankMessage);
        ConfigureState.DataFileName = kDefaultName;
        ShowPath();
    }
}

// Takes over a newly selected rate. A timed row gets its points from the rate and the stored time,
// and a row at "Hardware Trigger" takes them from its points box.
void Configure::DataRate_Click(int i) {
    if (!RateHandlerArmed) return;
    const auto u = static_cast<std::size_t>(i);
    const int p = DataRate[u]->currentRow();
    UserInfo.SetupRateIndex[u] = static_cast<int16_t>(p);
    if (p != 0) {
        // Held off so that emptying the time box does not run DataTime_Change. The stored time
        // survives, and the points below still use it until a new one is typed.
        TimeHandlerArmed = false;
        DataTime[u]->setText("");
        // With no row selected p is -1, which must not index the table; the rate then counts as 0
        // and so do the points.
        const float rate = p > 0 ? RateValues[static_cast<std::size_t>(p)] : 0.0f;
        const int32_t n = Points(static_cast<double>(rate) * static_cast<double>(UserInfo.SetupDataTime[u]));
        UserInfo.SetupDataPoints[u] = n;
        N_data_points[u]->setText(QString::number(n));
        TimeHandlerArmed = true;
    } else {
        // No flag is needed for this prompt, since DataTime_Change returns at once for row 0.
        DataTime[u]->setText("ENTER-->");
        // Text that is not a whole number in range leaves the stored count as it was.
        if (const auto n = TypedWholeNumber(Text(N_data_points[u]), kPointCounts)) UserInfo.SetupDataPoints[u] = *n;
    }
}

// Recalculates a timed row's points from the time being typed. Rows with no rate or at "Hardware
// Trigger" are left alone, because their time box holds a prompt or has no rate to multiply.
void Configure::DataTime_Change(int i) {
    if (!TimeHandlerArmed) return;
    const auto u = static_cast<std::size_t>(i);
    const int p = DataRate[u]->currentRow();
    if (p <= 0) return;
    // A decimal comma being typed changes nothing; leaving the window names the box.
    const auto typed = TypedNumber(Text(DataTime[u]));
    if (!typed) return;
    const double v = *typed;
    // Casting a double beyond float's range is undefined, so a value such as 1e39 becomes 0 here.
    // A NaN fails the comparison and ends as 0 too.
    const float t = std::fabs(v) <= std::numeric_limits<float>::max() ? static_cast<float>(v) : 0.0f;
    // Stored before the points box is written: that write runs N_data_points_Change, which
    // calculates again from this stored time and would otherwise bring back the old count.
    UserInfo.SetupDataTime[u] = t;
    const int32_t n = Points(static_cast<double>(RateValues[static_cast<std::size_t>(p)]) * static_cast<double>(t));
    UserInfo.SetupDataPoints[u] = n;
    N_data_points[u]->setText(QString::number(n));
}

// Answers a change of the points box. In a timed row the number typed is overwritten by rate times
// time, so only a row at "Hardware Trigger" accepts a count from the user.
void Configure::N_data_points_Change(int i) {
    // Load fills the rows with every handler quiet, so a row at "Hardware
    // Trigger" keeps the number of points the settings file gave it.
    if (loading_) return;
    // Keeps the prompt written to the time box below from starting another handler. Both flags are
    // set to true at the end rather than restored, so a caller that had cleared one finds it armed
    // again.
    TimeHandlerArmed = false;
    RateHandlerArmed = false;
    const auto u = static_cast<std::size_t>(i);
    const int p = DataRate[u]->currentRow();
    UserInfo.SetupRateIndex[u] = static_cast<int16_t>(p);
    if (p > 0) {
        const int32_t n = Points(static_cast<double>(RateValues[static_cast<std::size_t>(p)]) *
                                 static_cast<double>(UserInfo.SetupDataTime[u]));
        UserInfo.SetupDataPoints[u] = n;
        const QSignalBlocker quiet(N_data_points[u]);  // the box's own change: no second pass
        N_data_points[u]->setText(QString::number(n));
    } else if (p == 0) {
        DataTime[u]->setText("ENTER-->");
        if (const auto n = TypedWholeNumber(Text(N_data_points[u]), kPointCounts)) UserInfo.SetupDataPoints[u] = *n;
    }
    TimeHandlerArmed = true;
    RateHandlerArmed = true;
}

// Stores the selected unit. Rows 1 to 12 are stored unchanged, so row 4 gives 4; row 0 and an
// empty selection both give 1.
void Configure::UnitOfMeasure_Click() {
    ++UnitClickCount;
    Text1->setPlainText(Text1->toPlainText() + QString::fromStdString(" Click count = " + setup::SignedText(UnitClickCount) + "\r\n"));
    const int p = UnitOfMeasure->currentRow();
    UserInfo.UnitIndex = static_cast<int16_t>(p >= 1 && p <= 12 ? p : 1);
}

// Warns and sets the folder to the root, so the root test that follows in Close stops the save.
void Configure::BlankFallBack(bool resetName) {
    ui::MsgBox(kBlankMessage);
    ConfigureState.DataFolder = kRootFolder;
    if (resetName) ConfigureState.DataFileName = kDefaultName;
    ShowPath();
}

// Gathers what WriteUserInfo needs, partly from the shared settings and partly from the controls.
// Close must therefore update the base path and file name first, or the old ones would be written.
setup::UserInfoForm Configure::UserInfoFromControls() const {
    setup::UserInfoForm f;
    f.basePath = SystemSetup.BasePath;
    f.baseFile = UserInfo.BaseFile;
    f.filePerPoint = UserInfo.FilePerPoint;
    f.filePerQvs = UserInfo.FilePerQVS;
    f.unitIndex = UserInfo.UnitIndex;
    f.thermRateOne = ThermUp[1]->isChecked();
    for (std::size_t i = 0; i < 4; ++i)
        f.rows[i] = {Text(Setup_Name[i]), DataRate[i]->currentRow(), Text(DataTime[i]), Text(N_data_points[i]),
                     DoTempData[i]->isChecked()};
    return f;
}

setup::DiagsForm Configure::DiagsFromControls() const {
    setup::DiagsForm f;
    // This is the list's own row, which can be 0 or -1, unlike the stored unit index in
    // UserInfoFromControls.
    f.unitPosition = UnitOfMeasure->currentRow();
    f.fft = DoFFTatEnd->isChecked();
    f.thermOne = ThermUp[1]->isChecked();
    f.rows = UserInfoFromControls().rows;
    return f;
}

// Checks the entries, applies them and closes the window, returning true only then. A false return
// leaves the window open for a correction, except after Cancel on the root message, which closes
// it with nothing written. The lower-case close() calls are QWidget's, not this method.
bool Configure::Close(bool withFunctionFile) {
    // The rows' texts are written to the set-up files as they stand: a timed
    // row its data time, any other row its number of points (the other box
    // of the row only shows a prompt or the points that follow).
    for (int i = 0; i < 4; ++i) {
        const auto u = static_cast<std::size_t>(i);
        const std::string row = "Setup " + std::to_string(i + 1);
        const bool timed = DataRate[u]->currentRow() >= 1;
        if (timed ? !BoxNumber(Text(DataTime[u]), row + " Data Time")
                  : !BoxWholeNumber(Text(N_data_points[u]), row + " # of data points", kPointCounts)) {
            // Puts the user in the box that failed with its text selected, so typing replaces it.
            // The first bad row ends the check.
            QLineEdit* box = timed ? DataTime[u] : N_data_points[u];
            box->setFocus();
            box->selectAll();
            return false;
        }
    }
    if (HasBlank(Text(New_Data_Path))) BlankFallBack(true);
    if (ConfigureState.DataFolder == kRootFolder) {
        // OK returns to the window to choose another folder; Cancel gives up and asks the program
        // to end.
        if (ui::MsgBox(RootMessage(), ui::Buttons::OKCancel) == ui::Answer::Cancel) {
            RequestEnd();
            Launchers.FormBusy = false;
            hide();
            close();
        }
        return false;
    }
    SystemSetup.BasePath = WithSlash(rt::Trim(ConfigureState.DataFolder));
    UserInfo.BaseFile = Text(Data_File_Name);
    // The box may still show a name that Data_File_Name_Change refused; the accepted replacement
    // in the shared state is used instead.
    if (!sys::IsSafeNameComponent(UserInfo.BaseFile)) UserInfo.BaseFile = ConfigureState.DataFileName;
    // Both logs take the path box's text and differ only in extension: "/data/run1" gives
    // "/data/run1.log" and "/data/run1.csv". A log that does not exist is passed over.
    const std::string logName = Text(New_Data_Path);
    if (TextLogs.SessionLog) TextLogs.SessionLog->FileName(logName + ".log");
    if (TextLogs.DataLog) TextLogs.DataLog->FileName(logName + ".csv");
    UserInfo.FilePerQVS = DataFilePerScanner[1]->isChecked();
    UserInfo.FilePerPoint = DFO[1]->isChecked();
    setup::WriteUserInfo(UserInfoFromControls());
    sys::waitWithEvents(50);
    if (withFunctionFile) {
        // The write comes before ReadFunctionFile, so that the diags file is read with this
        // window's choices in it.
        setup::WriteDiagsFile(DiagsFromControls());
        sys::waitWithEvents(250);
        ReadFunctionFile(sys::PathJoin(sys::ProgramFolder(), "diags.txt"));
    }
    // Reached only after a completed save; the early returns above leave the startup pending.
    Startup.StartupPending = false;
    hide();
    Launchers.FormBusy = false;
    close();
    return true;
}

// Leaves out only the diags file and its reading. The rows are still checked, and the path, log
// names and user settings are still applied and written.
void Configure::EXIT_Click() { Close(false); }

void Configure::Exit_With_save_Click() { Close(true); }

}  // namespace trelwin
