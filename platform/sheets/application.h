#pragma once
// The spreadsheet application that the sheet displays drive: it makes
// workbooks from templates, shows their charts in a window of its own (one
// tab per chart, the selected chart in front), redraws them when their cells
// change while screen updating is on, runs the analysis tool's Fourier
// transform, and closes workbooks without saving.
#include "platform/sheets/workbook.h"

#include <QPointer>

#include <memory>
#include <string>
#include <vector>

class QChartView;
class QWidget;

namespace sheets {

class ChartWindow;

class Application {
public:
    // SheetError when there is no application object of the window toolkit
    // to show the charts in.
    Application();
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The version text, as the displays read it to pick template names.
    std::string Version() const { return "16.0"; }

    void SetVisible(bool visible);
    bool Visible() const { return visible_; }
    // Off: changes wait; on again: the charts are redrawn at once.
    void SetScreenUpdating(bool on);
    bool ScreenUpdating() const { return screenUpdating_; }
    bool DisplayAlerts = false;

    // A new workbook from the template the path names (SheetError when
    // there is none); the template itself is never changed.
    Workbook& AddWorkbook(const std::string& templatePath);
    // Closes a workbook; nothing is saved.
    void CloseWorkbook(Workbook& book);
    const std::vector<std::unique_ptr<Workbook>>& Workbooks() const { return books_; }
    // Closes every workbook and the window. The object stays usable only
    // for its destructor.
    void Quit();
    bool HasQuit() const { return quit_; }

    // Runs a macro of an add-in by name; the analysis tool's "Fourier"
    // (the name after "!", without regard to case) is the one known.
    // SheetError for any other, and for what the transform refuses.
    void Run(const std::string& macro, Worksheet& sheet, const std::string& input, const std::string& output,
             bool inverse, bool labels);

    // Keeps the chart window beside the window of controls, on the screen
    // the controls are on, with its whole frame on that screen: now, once the
    // window manager has placed the controls and framed the chart, and again
    // once the controls have rested FollowAfterMs after they moved or changed
    // size (once after a drag, not at every step of it). The chart keeps the
    // size the operator gave it where the room beside the controls allows,
    // and never goes below its least size. nullptr: no longer.
    void KeepBeside(QWidget* controls);
    // How long the controls rest before the chart follows them.
    static int FollowAfterMs;

    // The chart window (nullptr after Quit) and the view of a chart there.
    QWidget* Window() const;
    QChartView* View(const Chart& chart) const;
    // Redraws the chart in front now.
    void Redraw();

private:
    // Moves the chart window beside the controls now: into the largest free
    // part of the screen to their right, left, below or above that holds the
    // chart at its least size, at the operator's size where that part holds
    // it and no larger than the part, so that it covers none of the controls
    // (the roomiest part when none holds it).
    void PlaceBeside(const QWidget& controls);
    void ScheduleRedraw();
    void Rebuild();

    bool visible_ = false;
    bool screenUpdating_ = true;
    bool quit_ = false;
    bool redrawPending_ = false;
    std::vector<std::unique_ptr<Workbook>> books_;
    QPointer<ChartWindow> window_;
    QPointer<QWidget> controls_;
    QPointer<QObject> controlsWatch_, chartWatch_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace sheets
