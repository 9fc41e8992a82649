#pragma once
// The tool windows keep the layout their forms were drawn in, measured in
// twips (15 to a pixel), and show the program's CR LF texts in their boxes.
#include <QRect>
#include <QString>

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

}  // namespace trelwin
