#pragma once
// The Qt dialogs behind platform/ui. Texts cross into Qt as Latin-1 here and
// nowhere else.
#include "platform/ui/dialog_backend.h"

#include <QString>

#include <memory>

class QInputDialog;
class QMessageBox;
class QWidget;

namespace ui {

class QtBackend : public Backend {
public:
    Answer msgBox(const Request& r) override;
    std::optional<std::string> inputBox(const Request& r) override;
    std::optional<std::string> fileDialog(const Request& r) override;
    void closeOpenDialogs() override;

    // The dialogs as they would be shown (not yet shown), for msgBox and inputBox.
    static std::unique_ptr<QMessageBox> buildMessageBox(const Request& r, QWidget* parent = nullptr);
    static std::unique_ptr<QInputDialog> buildInputDialog(const Request& r, QWidget* parent = nullptr);
    static Answer answerOf(int standardButton);
};

// The classic filter "Text (*.txt)|*.txt|All (*.*)|*.*" as Qt's name filters
// "Text (*.txt);;All (*)": the patterns of each pair replace whatever the
// description shows in parentheses, and "*.*" becomes "*" (every name).
QString ToQtFilter(const std::string& classic);
// Which of those Qt filters is filterIndex (from 1); empty when out of range.
QString QtFilterAt(const std::string& classic, int filterIndex);

}  // namespace ui
