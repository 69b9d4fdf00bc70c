// The site-code store with any bytes as clavier.dll.

#include "crypto/SiteCodes.h"
#include "fuzz/FuzzSupport.h"

namespace brindor::fuzz {

void CheckSiteCodes(std::string_view input)
{
    ScratchSession scratch;
    struct TableReset {
        ~TableReset()
        {
            for (auto& entry : SiteCodeTable)
                entry.clear();
        }
    } tableReset;

    const std::string cipherPath = scratch.File(kSiteCodeCipherName);
    WriteFileBytes(cipherPath, input);
    THashManager hash;
    TCipherManager cipher;
    cipher.SetMode(TCipherMode::cmCTS);
    cipher.SetHashManager(&hash);
    cipher.SetPassPhrase(kSiteCodePassPhrase);

    const std::string payload = LoadSiteCodes(cipher);
    Require(ReadFileBytes(cipherPath) == input, "loading the site codes changed clavier.dll");
    Require(scratch.Names() == std::vector<std::string>{kSiteCodeCipherName, "secours.ini"},
            "loading the site codes left another file beside clavier.dll");

    std::string expected;
    for (std::size_t i = 0; i < 4; ++i)
        expected += SiteCodeTable[i].substr(1, 1);
    for (std::size_t i = 0; i < 4; ++i)
        expected += SiteCodeTable[i].substr(2);
    for (const std::string& entry : SiteCodeTable)
        Require(entry.size() == 5, "a site-code entry is not five characters");
    Require(payload.size() == 16 && payload == expected, "the payload is not built from the table");

    // Loading is repeatable, and the memo's view of it never fails.
    const auto table = SiteCodeTable;
    Require(LoadSiteCodes(cipher) == payload && SiteCodeTable == table, "a second load gave other codes");
    const auto lines = ShowSiteCodes(cipher);
    Require(lines.has_value(), "the codes loaded once cannot be shown");
    for (const std::string& line : *lines)
        Require(!line.empty() && line.front() >= '1' && line.front() <= '9', "a shown code is not above 0");
    Require(ReadFileBytes(cipherPath) == input, "showing the site codes changed clavier.dll");
}

} // namespace brindor::fuzz
