#include "trelwin/link/reader_support.h"

#include "platform/runtime/error.h"
#include "platform/runtime/strings.h"
#include "platform/system/files.h"
#include "trelwin/link/error_log.h"
#include "trelwin/link/text_lines.h"

namespace trelwin {

std::string FolderText(const std::string& text) {
    if (text.empty()) throw rt::RuntimeError(5);
    std::string folder = sys::NormalizePath(text);
    // The set-up files upper-case their paths: an existing folder is taken
    // in the case it has, so that the files in it are found and new ones go
    // beside them.
    if (folder.size() > 1) {
        const std::string bare = folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
        if (auto found = sys::FindCaseInsensitive(bare)) folder = *found;
    }
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

bool ReportUnreadable(const TextReadResult& file, const std::string& name) {
    switch (file.status) {
        case TextReadStatus::Ok:
            return true;
        case TextReadStatus::NotFound:
            ErrorLog::AppendDatedEntry({" " + name + " file was not found.  Default values used. "});
            return false;
        case TextReadStatus::Failed:
            ErrorLog::AppendDatedEntry(
                {" " + name + " could not be read (" + file.error + ").  Default values used. "});
            return false;
    }
    return false;
}

}  // namespace trelwin
