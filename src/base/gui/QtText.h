#pragma once
// Where the core's Windows-1252 byte strings meet Qt's Unicode (the window's edge).

#include <QString>
#include <string>

namespace brindor {

// Windows-1252 bytes to Unicode (the five unassigned bytes map to the C1
// control character of the same value, as the Windows conversion does).
QString ToQt(const std::string& text);

// Unicode to Windows-1252 bytes; a character the code page lacks becomes "?".
std::string FromQt(const QString& text);

} // namespace brindor
