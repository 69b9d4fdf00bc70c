#pragma once
// Windows-1252, the code page of every text in the core, and its Unicode
// forms. The window converts through QtText (base/gui), the command line
// through the UTF-8 routines here.

#include <string>

namespace brindor {

// The Unicode code point of a Windows-1252 byte. The five unassigned bytes
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control of the same value, as
// the Windows conversion does.
char16_t Win1252ToUnicode(unsigned char byte);

// The Windows-1252 byte of a code point, or '?' when the code page lacks it.
char UnicodeToWin1252(char32_t code);

// Windows-1252 bytes to UTF-8.
std::string Win1252ToUtf8(const std::string& text);

// UTF-8 to Windows-1252; a character the code page lacks, or a byte that is not
// valid UTF-8, becomes '?'.
std::string Utf8ToWin1252(const std::string& text);

} // namespace brindor
