#pragma once
// The site-code store: up to sixteen site codes kept in codes.txt, a
// settings-style file (section "Sites ID", keys SiteID00 to SiteID15) that
// lies on disk only enciphered, as clavier.dll, by the window's cipher
// manager.
//
// Both files live in the user's configuration folder beside secours.ini
// (ConfigDirectory of base/Locations.h: ~/.config/brindor/, or the program's
// folder in portable mode), whatever the current directory is; the folder
// is created, readable by the user only, when a file is first written
// there. A clavier.dll that an administrator placed beside the program is
// read while the user has none; what is written goes to the user's folder.
// The clavier.dll found in a folder is any file whose name is "clavier.dll"
// in any case (the file may come from a case-insensitive system as
// CLAVIER.DLL); when several exist, the exact lowercase name wins, and a new
// file gets that name. A named pipe or device in the place of clavier.dll or
// codes.txt is refused with an Exception naming it, never waited on.
//
// The window keeps the codes in its memo MemoSites; these routines take and
// give the memo's lines, one code per line.
//
// The plain codes never reach the disk: clavier.dll is deciphered into
// memory and written from memory. A codes.txt found without clavier.dll, or
// beside one that cannot be read (codes the operator dropped in), is taken
// up, enciphered into clavier.dll and removed; one found beside a readable
// clavier.dll is stale and is removed.

#include "crypto/CipherManager.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace brindor {

inline constexpr std::size_t kSiteCodeCount = 16;

// The pass phrase the window gives its cipher manager at start-up.
inline constexpr char kSiteCodePassPhrase[] = "KAV Puo";

inline constexpr char kSiteCodePlainName[] = "codes.txt";
inline constexpr char kSiteCodeCipherName[] = "clavier.dll";
inline constexpr char kSiteCodeSection[] = "Sites ID";
inline constexpr char kSiteCodesMissing[] = "Le fichier de configuration clavier.dll ou code.txt est introuvable";
// The site-code file is there but does not read as a settings file with the
// section "Sites ID": damaged, cut short or enciphered under another phrase.
inline constexpr char kSiteCodesUnreadable[] =
    "Le fichier des codes sites clavier.dll est illisible (endommag\xE9, tronqu\xE9 ou chiffr\xE9 avec une autre "
    "cl\xE9) : la configuration du lecteur n'a pas \xE9t\xE9 envoy\xE9"
    "e. Saisissez les codes sites dans la page de configuration, validez par OK, puis relancez la commande";

// Neither clavier.dll nor codes.txt exists (kSiteCodesMissing).
class ESiteCodesMissing : public Exception {
public:
    ESiteCodesMissing() : Exception(kSiteCodesMissing) {}
};

// The site-code file cannot be read as site codes (kSiteCodesUnreadable).
class ESiteCodesUnreadable : public Exception {
public:
    ESiteCodesUnreadable() : Exception(kSiteCodesUnreadable) {}
};

// What the start-up learnt of the site-code file.
enum class SiteCodeFileState { Missing, Readable, Unreadable };

// The process-wide table: all entries empty before the first successful
// load, each exactly five characters after one ("00000" for an unset code).
extern std::array<std::string, kSiteCodeCount> SiteCodeTable;

// Key of memo line `index`: "SiteID" and the index on at least two digits.
std::string SiteCodeKey(std::size_t index);

// Refreshes SiteCodeTable from the site-code file and returns the
// 16-character payload of the first four entries for the reader: the second
// character of each, then the third to fifth characters of each.
//
// A clavier.dll is deciphered in memory; without one, a plain codes.txt is
// taken as it is (a last line without a line break gets one). Every entry is
// its key's value left-padded with "0" to five characters (its last five
// when longer; missing keys read as "00000"). A codes.txt that was taken up
// is then enciphered into clavier.dll and deleted.
//
// Throws ESiteCodesMissing when neither file exists, and
// ESiteCodesUnreadable when the text is not a well-formed settings text
// (TProfileText::WellFormed) with the section "Sites ID", so that a damaged
// file never turns into sixteen zero codes pushed to a reader; both leave the
// table and the files as they were. Cipher and file errors propagate (the
// table is then already refreshed if reading succeeded).
std::string LoadSiteCodes(TCipherManager& cipher);

// Stores the memo's lines as the site codes, line n (from 0) under
// SiteCodeKey(n): a line that is blank is skipped, and so, silently, is a
// line that is not a 32-bit integer in the runtime's syntax (leading blanks
// allowed, trailing ones not); the value is written in decimal. Lines past
// the sixteenth are stored but never loaded. The "Sites ID" section is
// replaced as a whole; other sections of codes.txt are kept.
//
// The section is always written, empty or not, so a file that says "no
// codes" is never mistaken for a damaged one. The result goes to
// clavier.dll only; a codes.txt is removed. With nothing to store and no
// site-code file at all, no file is created. An existing file that
// LoadSiteCodes refuses is changed only when the memo holds at least one
// code (then the content of a file that is not a settings text is dropped);
// with no code to store it is left as it was, never made a file of zero
// codes.
// Does not change SiteCodeTable. Cipher and file errors propagate.
void SaveSiteCodes(TCipherManager& cipher, const std::vector<std::string>& memoLines);

// Loads the codes and gives the memo's new lines: each non-empty entry whose
// integer value is above 0, in decimal without leading zeros. Never throws:
// on any error it gives nothing, and the memo is to keep its content. With
// `state`, tells whether the file was missing, read, or there but unreadable
// (any error other than a missing file).
std::optional<std::vector<std::string>> ShowSiteCodes(TCipherManager& cipher, SiteCodeFileState* state = nullptr);

// Whether the site-code file is missing, readable as LoadSiteCodes reads it,
// or there but unreadable; reads only, changes neither the table nor a file.
SiteCodeFileState CheckSiteCodeFile(TCipherManager& cipher);

} // namespace brindor
