// Windows-1252 texts for a Windows console or file. main.cpp names the
// character set: "UTF-8" for a console (its output code page is set to
// UTF-8), else the system's code page for files and pipes ("CP1252" on a
// French Windows: the bytes as they are; "CP850", "CP65001" ... otherwise).

#include "cli/CliText.h"

#include "base/Win1252.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace brindor::cli {

namespace {

bool Named(const std::string& charset, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        if (_stricmp(charset.c_str(), name) == 0)
            return true;
    }
    return false;
}

// The code page of "CPnnn", or 0.
unsigned CodePageOf(const std::string& charset)
{
    if (charset.size() < 3 || _strnicmp(charset.c_str(), "CP", 2) != 0)
        return 0;
    char* end = nullptr;
    const unsigned long page = std::strtoul(charset.c_str() + 2, &end, 10);
    return (end && *end == '\0' && page > 0 && page < 65536) ? static_cast<unsigned>(page) : 0;
}

} // namespace

TextOutput::TextOutput(Encoding encoding) : m_encoding(encoding) {}

TextOutput::TextOutput(const std::string& localeCharset) : m_encoding(Encoding::Utf8)
{
    if (localeCharset.empty() || Named(localeCharset, {"UTF-8", "UTF8", "CP65001"}))
        return;
    if (Named(localeCharset, {"CP1252", "WINDOWS-1252"})) {
        m_encoding = Encoding::Cp1252;
        return;
    }
    const unsigned page = CodePageOf(localeCharset);
    if (page == 0 || !::IsValidCodePage(page))
        return; // a character set the system does not know: UTF-8
    m_encoding = Encoding::Locale;
    m_converter = std::make_shared<unsigned>(page);
}

std::string TextOutput::Convert(const std::string& win1252) const
{
    if (m_encoding == Encoding::Cp1252)
        return win1252;
    std::string utf8 = Win1252ToUtf8(win1252);
    if (m_encoding == Encoding::Utf8 || utf8.empty())
        return utf8;

    const unsigned page = *static_cast<const unsigned*>(m_converter.get());
    const int wideSize = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(wideSize), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), wideSize);
    // A character the code page lacks becomes its nearest one ("é" as "e"
    // where there is no "é"), else "?".
    const int size =
        ::WideCharToMultiByte(page, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(page, 0, wide.data(), static_cast<int>(wide.size()), result.data(), size, nullptr, nullptr);
    return result;
}

void TextOutput::Line(std::FILE* file, const std::string& win1252) const
{
    RawLine(file, Convert(win1252));
}

void TextOutput::RawLine(std::FILE* file, const std::string& bytes) const
{
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fputc('\n', file);
}

} // namespace brindor::cli
