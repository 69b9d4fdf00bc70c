// The site-code store with any bytes as clavier.dll.

#include "crypto/SiteCodes.h"
#include "fuzz/FuzzSupport.h"

#include <string>
#include <vector>

namespace brindor::fuzz {

void CheckSiteCodes(std::string_view input)
{
    ScratchSession scratch;
    // The destructor clears every SiteCodeTable entry on each way out of the function, by return
    // or by exception, so every input starts from an empty table, which the check of entry 1 below
    // depends on.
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

    // These are the only names the scratch directory may hold after each step, compared in the
    // order Names() returns them.
    const std::vector<std::string> files{kSiteCodeCipherName, "secours.ini"};
    const SiteCodeFileState checked = CheckSiteCodeFile(cipher);
    Require(checked != SiteCodeFileState::Missing, "a clavier.dll that is there was found missing");

    // A file that does not read as site codes is refused, never loaded as
    // zeros, and the table stays as it was.
    if (checked == SiteCodeFileState::Unreadable) {
        // Entry 0 is set to a sentinel so that any write to the table by a refused load shows up
        // in the check below.
        SiteCodeTable[0] = "00042";
        bool refused = false;
        try {
            LoadSiteCodes(cipher);
        } catch (const ESiteCodesUnreadable&) {
            refused = true;
        }
        Require(refused, "a clavier.dll found unreadable was loaded");
        Require(SiteCodeTable[0] == "00042" && SiteCodeTable[1].empty(), "a refused clavier.dll changed the table");
        // The state starts as Readable, so the check proves that ShowSiteCodes itself reports
        // Unreadable.
        SiteCodeFileState state = SiteCodeFileState::Readable;
        Require(!ShowSiteCodes(cipher, &state).has_value() && state == SiteCodeFileState::Unreadable,
                "a refused clavier.dll was shown or not called unreadable");
        Require(ReadFileBytes(cipherPath) == input, "refusing the site codes changed clavier.dll");
        Require(scratch.Names() == files, "refusing the site codes left another file beside clavier.dll");
        return;
    }

    const std::string payload = LoadSiteCodes(cipher);
    Require(ReadFileBytes(cipherPath) == input, "loading the site codes changed clavier.dll");
    Require(scratch.Names() == files, "loading the site codes left another file beside clavier.dll");

    // The payload is the second character of each of the first four entries, then the third
    // character onward of each; with entries of five characters that makes 4 + 4 × 3 = 16, so
    // entries beginning "12345" add "2" first and "345" later.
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
    // The table is copied before the second load so that both the payload and every entry must
    // come out the same.
    Require(LoadSiteCodes(cipher) == payload && SiteCodeTable == table, "a second load gave other codes");
    const auto lines = ShowSiteCodes(cipher);
    Require(lines.has_value(), "the codes loaded once cannot be shown");
    for (const std::string& line : *lines)
        Require(!line.empty() && line.front() >= '1' && line.front() <= '9', "a shown code is not above 0");
    Require(ReadFileBytes(cipherPath) == input, "showing the site codes changed clavier.dll");
    Require(scratch.Names() == files, "showing the site codes left another file beside clavier.dll");
}

} // namespace brindor::fuzz
