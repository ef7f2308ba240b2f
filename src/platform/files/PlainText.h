#pragma once
// Text from another process or a file shown as plain text: in the log, on a page, in a
// description. Every character that does not print (C0 and C1 controls, format characters such
// as direction overrides, line and paragraph separators, invalid UTF-8) is shown as "?", so
// that nothing such text holds can read as the program's own words or reorder them.
#include <QByteArray>
#include <QString>

namespace sv::platform {

// Whether a character prints as itself.
bool prints(char32_t c);

// `text` with every character that does not print replaced.
QString plainText(const QString& text);

// A line of another process's output for the log: cut to `bytes` ("..." marks the cut) and
// made plain.
QByteArray plainLine(const QByteArray& raw, qsizetype bytes);

}  // namespace sv::platform
