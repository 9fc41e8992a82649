#pragma once
// The drive box and the folder and file lists of the windows that choose a
// file on disk (the coefficient upload and the firmware download): the one
// drive of this file system, a folder list of the chosen folder's ancestors
// and sub-folders, and the list of its files.
#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QListWidget;
class QWidget;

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

// What a window does when the operator chooses in its lists: a drive, a
// folder (its full path) or a file.
struct FileChoiceHandlers {
    std::function<void()> driveChanged;
    std::function<void(const std::string&)> folderClicked;
    std::function<void()> fileClicked;
};

// Wires the drive box and the two lists to the window's handlers; the
// window also watches the drive box and the folder list (their focus).
void ConnectFileChoice(QWidget& window, QComboBox& drive, QListWidget& folders, QListWidget& files,
                       const FileChoiceHandlers& handlers);

// The drive box offering the one drive, set without a change of drive.
void OfferFileSystemDrive(QComboBox& drive);

// The names list shows, in its order.
std::vector<std::string> ListEntries(const QListWidget& list);

// Makes the entry named name the list's current one; false (nothing done)
// when it is not listed or the list is disabled.
bool SelectListEntry(QListWidget& list, const std::string& name);

}  // namespace trelwin
