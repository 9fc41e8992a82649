#pragma once
// Saving a workbook as an .xlsx file: every worksheet with its values, and
// every chart as a chart sheet whose series refer to the same ranges.
#include "platform/sheets/workbook.h"

#include <string>

namespace sheets {

// Writes the workbook to path; on failure false, with the reason in error.
bool SaveXlsx(const Workbook& book, const std::string& path, std::string* error = nullptr);

}  // namespace sheets
