/*
 * Runs one spreadsheet session through an owned application object and a plain pointer to its
 * current workbook. Start must succeed before a template can be opened, and a workbook must be
 * open before sheets or charts are looked up. Calls made too early return false or nullptr without
 * a message, while real failures are shown to the operator.
 */
#include "trelwin/sheets/ExcelAutomation.h"

#include "platform/system/host.h"
#include "platform/ui/ui.h"
#include "platform/runtime/cnumbers.h"

#include <cstdlib>

namespace trelwin {

void ReportSheetFailure(const std::string& text) { ui::MsgBox(text, ui::Buttons::OK, ui::Icon::Critical); }

bool ExcelAutomation::Start() {
    // A restart first drops the earlier session, so pointers to its sheets and charts end here
    // even if the new start fails.
    Close();
    try {
        app_ = std::make_unique<sheets::Application>();
    } catch (const sheets::SheetError& e) {
        ReportSheetFailure(std::string("The chart application could not be started: ") + e.what());
        return false;
    }
    app_->KeepBeside(controls_);
    app_->SetVisible(true);
    version_ = rt::CStrtof(app_->Version().c_str(), nullptr);
    return true;
}

std::string ExcelAutomation::TemplatePath(const std::string& baseName) const {
    std::string folder = sys::ProgramFolder();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    // Until Start has read a version this is 0 and picks ".xls"; 11 also gives ".xls", 12 gives
    // ".xlsx".
    return folder + baseName + (version_ < 12 ? ".xls" : ".xlsx");
}

bool ExcelAutomation::OpenTemplateFile(const std::string& fileName) {
    if (!app_) return false;
    std::string folder = sys::ProgramFolder();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    try {
        book_ = &app_->AddWorkbook(folder + fileName);
    } catch (const sheets::SheetError& e) {
        book_ = nullptr;
        ReportSheetFailure(e.what());
        return false;
    }
    return true;
}

bool ExcelAutomation::OpenTemplate(const std::string& baseName) {
    if (!app_) return false;
    const std::string path = TemplatePath(baseName);
    const std::size_t at = path.find_last_of('/');
    // Only the file name is passed on, because OpenTemplateFile puts the program folder in front
    // again.
    return OpenTemplateFile(at == std::string::npos ? path : path.substr(at + 1));
}

sheets::Worksheet* ExcelAutomation::Worksheet(const std::string& name) {
    if (!book_) return nullptr;
    sheets::Worksheet* s = book_->Worksheets(name);
    if (!s) ReportSheetFailure("The workbook has no worksheet \"" + name + "\"");
    return s;
}

sheets::Chart* ExcelAutomation::Chart(const std::string& name) {
    if (!book_) return nullptr;
    sheets::Chart* c = book_->Charts(name);
    if (!c) ReportSheetFailure("The workbook has no chart \"" + name + "\"");
    return c;
}

void ExcelAutomation::ScreenUpdating(bool on) {
    if (app_) app_->SetScreenUpdating(on);
}

void ExcelAutomation::WriteCell(sheets::Worksheet* sheet, int row, int column, const sheets::Variant& value) {
    if (sheet) sheet->SetCell(row, column, value);
}

void ExcelAutomation::Close() {
    // The workbook belongs to the application, so it is closed before Quit and the reset. A
    // repeated call finds both pointers null and does nothing.
    if (app_ && book_) app_->CloseWorkbook(*book_);
    book_ = nullptr;
    if (app_) app_->Quit();
    app_.reset();
}

}  // namespace trelwin
