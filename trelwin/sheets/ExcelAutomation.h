#pragma once
// One sheet display's spreadsheet: the application it starts, the workbook
// it makes from a template in the program folder, the sheets and charts it
// looks up by name, and the closing without saving. A failure (the
// application cannot start, the template or a named sheet or chart is
// missing) is shown in a message box and leaves the object without a
// workbook; the display then offers only its exit.
#include "platform/sheets/application.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>

namespace trelwin {

class ExcelAutomation {
public:
    ExcelAutomation() = default;
    ~ExcelAutomation() { Close(); }
    ExcelAutomation(const ExcelAutomation&) = delete;
    ExcelAutomation& operator=(const ExcelAutomation&) = delete;

    // Creates the application, makes it visible and keeps its version as a
    // number; false (shown) when it cannot be started.
    bool Start();
    float Version() const { return version_; }
    // The program folder, "/", the base name, ".xls" below version 12 and ".xlsx" from it.
    std::string TemplatePath(const std::string& baseName) const;
    // A new workbook from the template; false (shown) when there is none.
    bool OpenTemplate(const std::string& baseName);
    // A new workbook from the template file of this name in the program
    // folder (the waveform's "hpq1t.xlt" ...); false (shown) when there is none.
    bool OpenTemplateFile(const std::string& fileName);
    // By name; nullptr (shown) when the workbook has none of that name.
    sheets::Worksheet* Worksheet(const std::string& name);
    sheets::Chart* Chart(const std::string& name);
    void ScreenUpdating(bool on);
    // Writes a number into a cell (rows and columns from 1); nothing without a sheet.
    static void WriteCell(sheets::Worksheet* sheet, int row, int column, const sheets::Variant& value);
    // Closes the workbook without saving and quits the application; the
    // sheets and charts looked up are gone afterwards.
    void Close();

    // The window whose controls the charts must leave free: the chart
    // window opens beside it and follows it when it moves.
    void KeepBeside(QWidget* controls) { controls_ = controls; }

    bool Started() const { return app_ != nullptr; }
    bool HasWorkbook() const { return book_ != nullptr; }
    sheets::Application* App() const { return app_.get(); }
    sheets::Workbook* Book() const { return book_; }

private:
    std::unique_ptr<sheets::Application> app_;
    sheets::Workbook* book_ = nullptr;
    float version_ = 0;
    QPointer<QWidget> controls_;
};

// Shows a failure of a sheet display in a message box.
void ReportSheetFailure(const std::string& text);

}  // namespace trelwin
