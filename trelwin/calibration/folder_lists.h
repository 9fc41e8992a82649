#pragma once
// The folder and file lists of the windows that choose a file on disk (the
// coefficient upload and the firmware download): the one drive of this file
// system, a folder list of the chosen folder's ancestors and sub-folders, and
// the list of its files.
#include <string>
#include <vector>

class QListWidget;

namespace trelwin {

// The one drive of this file system.
inline constexpr const char* kFileSystemDrive = "/";

// Folders or files of a folder by name, without hidden entries (a leading
// dot), in the order of their names with letter case folded.
std::vector<std::string> FolderEntries(const std::string& folder, bool folders);

// Fills list with the folder's ancestors from the drive down, each indented
// one step more, then its sub-folders; each item keeps its full path (as
// Qt::UserRole). The folder itself is the current row. Returns the folder as
// normalised (the drive when the path is empty).
std::string FillFolderList(QListWidget& list, const std::string& path);

// Fills list with the files of folder.
void FillFileList(QListWidget& list, const std::string& folder);

}  // namespace trelwin
