/*
 * Reads a folder from disk and shows it as rows in Qt lists. FolderEntries supplies the sorted
 * names for both fill functions. FillFolderList keeps each row's full path beside its indented
 * text, and the click connection made in ConnectFileChoice hands that path to the window. Only
 * clicks on the two lists are connected, so filling them or setting a current row calls no
 * handler.
 */
#include "trelwin/calibration/folder_lists.h"

#include "platform/system/files.h"
#include "platform/ui/latin1.h"

#include <QComboBox>
#include <QListWidget>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace trelwin {

std::vector<std::string> FolderEntries(const std::string& folder, bool folders) {
    std::vector<std::string> out;
    std::error_code ec;
    // An error on opening goes to ec and leaves nothing to loop over, so a missing folder gives an
    // empty result.
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        std::error_code ec2;
        // Both checks follow symbolic links, so a link to a folder counts as a folder; an entry
        // whose type cannot be read is left out.
        if (folders ? e.is_directory(ec2) : e.is_regular_file(ec2)) out.push_back(name);
    }
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return sys::FoldCase(static_cast<unsigned char>(x)) < sys::FoldCase(static_cast<unsigned char>(y));
        });
    });
    return out;
}

std::string FillFolderList(QListWidget& list, const std::string& path) {
    std::string folder = sys::NormalizePath(path);
    if (folder.empty()) folder = kFileSystemDrive;
    list.clear();
    std::vector<std::string> chain{kFileSystemDrive};
    std::string at;
    // relative_path drops the leading "/", which chain already holds: "/a/b" gives "/", "/a" and
    // "/a/b".
    for (const auto& part : std::filesystem::path(folder).relative_path()) {
        at += "/" + part.string();
        chain.push_back(at);
    }
    int depth = 0;
    auto add = [&list](const std::string& text, const std::string& p, int indent) {
        auto* item =
            new QListWidgetItem(QString::fromLatin1(std::string(static_cast<std::size_t>(indent) * 2, ' ') + text));
        item->setData(Qt::UserRole, QString::fromLatin1(p));
        list.addItem(item);
    };
    // depth ends as the length of chain, so sub-folders sit one step below the chosen folder. For
    // "/a/b" the chain is indented by 0, 2 and 4 spaces and the sub-folders by 6, and row 2
    // becomes current.
    for (const std::string& c : chain) add(c == kFileSystemDrive ? c : sys::FileNamePart(c), c, depth++);
    for (const std::string& sub : FolderEntries(folder, true)) add(sub, sys::PathJoin(folder, sub), depth);
    list.setCurrentRow(static_cast<int>(chain.size()) - 1);
    return folder;
}

void FillFileList(QListWidget& list, const std::string& folder) {
    list.clear();
    for (const std::string& f : FolderEntries(folder, false)) list.addItem(QString::fromLatin1(f));
}

// The handlers are copied into the connections, so the caller's struct need not outlive the call.
// All three must be set, because calling an empty std::function throws.
void ConnectFileChoice(QWidget& window, QComboBox& drive, QListWidget& folders, QListWidget& files,
                       const FileChoiceHandlers& handlers) {
    QObject::connect(&drive, &QComboBox::currentIndexChanged, &window, [h = handlers.driveChanged] { h(); });
    QObject::connect(&folders, &QListWidget::itemClicked, &window, [h = handlers.folderClicked](QListWidgetItem* item) {
        h(ui::S(item->data(Qt::UserRole).toString()));
    });
    QObject::connect(&files, &QListWidget::itemClicked, &window, [h = handlers.fileClicked] { h(); });
    drive.installEventFilter(&window);
    folders.installEventFilter(&window);
}

void OfferFileSystemDrive(QComboBox& drive) {
    // Clearing and refilling the box moves its current index, which would otherwise call
    // driveChanged.
    const QSignalBlocker block(&drive);
    drive.clear();
    drive.addItem(QString::fromLatin1(kFileSystemDrive));
    drive.setCurrentIndex(0);
}

std::vector<std::string> ListEntries(const QListWidget& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.count(); ++i) out.push_back(ui::S(list.item(i)->text()));
    return out;
}

// The match is on the shown text, so a folder row is found only with its indentation; of equal
// rows the first is taken.
bool SelectListEntry(QListWidget& list, const std::string& name) {
    const auto found = list.findItems(QString::fromLatin1(name), Qt::MatchExactly);
    if (found.isEmpty() || !list.isEnabled()) return false;
    list.setCurrentItem(found.front());
    return true;
}

}  // namespace trelwin
