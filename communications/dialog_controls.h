#pragma once
// The small pieces the parts of the connection window share: the tags of the
// three connection types, numbers as its lists show them, new named
// controls, and filling a list without its notifications. Internal to the
// library.
#include <string>

#include <QStringList>

class QComboBox;
class QLabel;
class QLineEdit;
class QWidget;

namespace communications::dialog {

inline constexpr const char* kSerialTag = "Serial Port";
inline constexpr const char* kGpibTag = "GPIB";
inline constexpr const char* kTcpIpTag = "TCP/IP";

// n right-aligned in width characters, as the lists show numbers.
std::string RightAligned(int n, int width);
// The number of a text when it is numeric and within [lo, hi].
bool NumberIn(const std::string& text, double lo, double hi, double& v);
// Position of the entry whose text is the number n ("  3" lists 3), -1 if none.
int EntryOfNumber(QComboBox* c, int n);

QLabel* NewLabel(QWidget* parent, const char* name, const char* text);
QComboBox* NewList(QWidget* parent, const char* name, bool editable);
QLineEdit* NewText(QWidget* parent, const char* name, const char* text);
// Replaces the entries of a list without raising its notifications.
void FillList(QComboBox* c, const QStringList& items);

}  // namespace communications::dialog
