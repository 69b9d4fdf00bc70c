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

// The process-wide table: all entries empty before the first successful
// load, each exactly five characters after one ("00000" for an unset code).
extern std::array<std::string, kSiteCodeCount> SiteCodeTable;

// Key of memo line `index`: "SiteID" and the index on at least two digits.
std::string SiteCodeKey(std::size_t index);

// Refreshes SiteCodeTable from the site-code file and returns the
// 16-character payload of the first four entries for the reader: the second
// character of each, then the third to fifth characters of each.
//
// A clavier.dll is deciphered into codes.txt first (replacing it); without
// one, a plain codes.txt is taken as it is. Every entry is its key's value
// left-padded with "0" to five characters (its last five when longer;
// missing keys and a file that is not a settings file at all read as
// "00000"). codes.txt is then enciphered into clavier.dll and deleted.
//
// Throws Exception(kSiteCodesMissing) when neither file exists, leaving the
// table as it was; cipher and file errors propagate (the table is then
// already refreshed if reading succeeded).
std::string LoadSiteCodes(TCipherManager& cipher);

// Stores the memo's lines as the site codes, line n (from 0) under
// SiteCodeKey(n): a line that is blank is skipped, and so, silently, is a
// line that is not a 32-bit integer in the runtime's syntax (leading blanks
// allowed, trailing ones not); the value is written in decimal. Lines past
// the sixteenth are stored but never loaded. The "Sites ID" section is
// replaced as a whole; other sections of codes.txt are kept.
//
// codes.txt stays in plain form beside clavier.dll until the next load.
// With nothing to store and no site-code file at all, no file is created.
// Does not change SiteCodeTable. Cipher and file errors propagate.
void SaveSiteCodes(TCipherManager& cipher, const std::vector<std::string>& memoLines);

// Loads the codes and gives the memo's new lines: each non-empty entry whose
// integer value is above 0, in decimal without leading zeros. Never throws:
// on any error it gives nothing, and the memo is to keep its content.
std::optional<std::vector<std::string>> ShowSiteCodes(TCipherManager& cipher);

} // namespace brindor
