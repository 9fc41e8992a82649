#pragma once
// The tool windows keep the layout their forms were drawn in, measured in
// twips (15 to a pixel), and show the program's CR LF texts in their boxes.
#include <QPlainTextEdit>
#include <QRect>
#include <QString>
#include <QTextCursor>
#include <QTextDocument>

#include <string>

namespace trelwin {

inline constexpr int kTwip = 15;  // twips per pixel

inline QRect Twips(int left, int top, int width, int height) {
    return QRect(left / kTwip, top / kTwip, width / kTwip, height / kTwip);
}

// A text for a box: its lines' carriage returns dropped.
inline QString Shown(const std::string& text) {
    std::string t;
    for (char c : text)
        if (c != '\r') t += c;
    return QString::fromStdString(t);
}

// Adds to the end of a box that grows line by line, as one edit there: a box
// whose whole text is set again for each line is laid out whole each time,
// which makes a long run quadratic. The box keeps no undo history of it.
inline void AppendToBox(QPlainTextEdit& box, const QString& shownAddition) {
    box.document()->setUndoRedoEnabled(false);
    QTextCursor c(box.document());
    c.movePosition(QTextCursor::End);
    c.insertText(shownAddition);
}

}  // namespace trelwin
