/*
 * Writes Windows-1252 texts on POSIX systems in the character set the locale names. The
 * constructor picks a route once: bytes as they are for CP1252, UTF-8 for UTF-8, an empty name or
 * a set iconv cannot open, else an iconv converter that approximates missing characters. Convert
 * follows that route, and Line writes its result with a newline.
 */
#include "cli/CliText.h"

#include "base/Win1252.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace brindor::cli {

namespace {

bool Named(const std::string& charset, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        // The comparison ignores case, so "utf-8" matches "UTF-8".
        if (strcasecmp(charset.c_str(), name) == 0)
            return true;
    }
    return false;
}

} // namespace

TextOutput::TextOutput(Encoding encoding) : m_encoding(encoding) {}

TextOutput::TextOutput(const std::string& localeCharset) : m_encoding(Encoding::Utf8)
{
    if (localeCharset.empty() || Named(localeCharset, {"UTF-8", "UTF8"}))
        return;
    if (Named(localeCharset, {"CP1252", "WINDOWS-1252"})) {
        m_encoding = Encoding::Cp1252;
        return;
    }
    const iconv_t converter = iconv_open((localeCharset + "//TRANSLIT").c_str(), "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return; // a character set iconv does not know: UTF-8
    m_encoding = Encoding::Locale;
    // The deleter closes the converter when the last copy of this TextOutput goes; copies share
    // one iconv state.
    m_converter = std::shared_ptr<void>(converter, [](void* state) { iconv_close(static_cast<iconv_t>(state)); });
}

std::string TextOutput::Convert(const std::string& win1252) const
{
    if (m_encoding == Encoding::Cp1252)
        return win1252;
    std::string utf8 = Win1252ToUtf8(win1252);
    if (m_encoding == Encoding::Utf8)
        return utf8;

    const auto converter = static_cast<iconv_t>(m_converter.get());
    // Resets the shift state so each call starts fresh.
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    std::string result;
    char* in = utf8.data();
    std::size_t inLeft = utf8.size();
    char buffer[256];
    while (inLeft > 0) {
        char* out = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t done = iconv(converter, &in, &inLeft, &out, &outLeft);
        result.append(buffer, static_cast<std::size_t>(out - buffer));
        // E2BIG only means the buffer is full: its bytes are already appended, so the loop goes
        // on.
        if (done != static_cast<std::size_t>(-1) || errno == E2BIG)
            continue;
        // A character the set lacks even approximately: "?" for it.
        result += '?';
        // Skips the whole failing character: its lead byte, then any 10xxxxxx continuation bytes,
        // so a three-byte sequence gives a single "?".
        do {
            ++in;
            --inLeft;
        } while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
    }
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
