/*
 * Converts text unit by unit between the core's Windows-1252 bytes and Qt's UTF-16, so lengths
 * match both ways; a character beyond the Basic Multilingual Plane leaves FromQt as two '?', one
 * for each surrogate.
 */
#include "base/gui/QtText.h"

#include "base/Win1252.h"

namespace brindor {

QString ToQt(const std::string& text)
{
    QString result;
    result.reserve(static_cast<qsizetype>(text.size()));
    for (const char ch : text)
        result.append(QChar(Win1252ToUnicode(static_cast<unsigned char>(ch))));
    return result;
}

std::string FromQt(const QString& text)
{
    std::string result;
    result.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar qc : text)
        result += UnicodeToWin1252(qc.unicode());
    return result;
}

} // namespace brindor
