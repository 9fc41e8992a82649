#pragma once
// The system's texts are byte strings, one byte per character (Latin-1); a
// window's are QStrings. The two conversions every window makes.
#include <QByteArray>
#include <QString>
#include <string>

namespace ui {

inline QString Q(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }

inline std::string S(const QString& s) {
    const QByteArray b = s.toLatin1();
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

}  // namespace ui
