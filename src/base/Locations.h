#pragma once
// Where the program's files are. One rule for every file the program reads
// or writes, decided here and nowhere else:
//
// - Portable mode: when secours.ini already sits beside the program in a
//   folder the user may write, every file stays beside the program (a copy
//   of the program carried from machine to machine, or a folder per site).
// - Otherwise (the program installed where the user cannot write, or a build
//   tree without secours.ini) the user's own files go to the user's folders:
//   settings and site codes (secours.ini, clavier.dll, codes.txt) to
//   $XDG_CONFIG_HOME/brindor/ (~/.config/brindor/), the debug log and the
//   raw copy secours.log to $XDG_STATE_HOME/brindor/
//   (~/.local/state/brindor/). These folders are created, readable by the
//   user only, when something is first written there.
// - A secours.ini or clavier.dll that an administrator placed beside the
//   program is read when the user has none of their own.
// - The help page and the skin come with the program: beside it (the build
//   tree, a portable copy) or in <prefix>/share/brindor/ for a program in
//   <prefix>/bin/.
//
// Paths are file-system byte strings; every folder returned ends with the
// path separator. Nothing here caches: each call looks at the disk and the
// environment as they are now.

#include <string>

namespace brindor {

inline constexpr char kSettingsFileName[] = "secours.ini";
inline constexpr char kHelpPageName[] = "Brindor.html";
inline constexpr char kSkinFileName[] = "VelmoraCSv2.skn";
inline constexpr char kRawCopyName[] = "secours.log";

// True when secours.ini sits beside the program and the program's folder
// may be written by the user.
bool PortableMode();

// The user's folder for settings and site codes: the program's folder in
// portable mode, else <XDG config home>/brindor/. Not created here.
std::string ConfigDirectory();

// The user's folder for the logs: the program's folder in portable mode,
// else <XDG state home>/brindor/. Not created here.
std::string StateDirectory();

// ConfigDirectory() + name: where the user's own file of that name is
// written.
std::string UserConfigFile(const std::string& name);

// The program's folder + name, when that is another place than
// UserConfigFile(name) (outside portable mode); empty otherwise.
std::string AdministratorFile(const std::string& name);

// The file `name` to read: the user's own when it exists, else the
// administrator's beside the program when that exists, else the user's own
// path (which does not exist).
std::string ConfigFileToRead(const std::string& name);

// Makes ConfigDirectory() ready for the user's file `name` and returns
// UserConfigFile(name): creates the folder when missing (readable by the user
// only), and, with `seedFromAdministrator`, when the user has no such file
// but the administrator placed one beside the program, starts the user's
// file as a copy of it (so that keys a save does not write keep the
// administrator's values). Returns 0 or the error code; `path` is set in
// every case.
int PrepareUserConfigFile(const std::string& name, bool seedFromAdministrator, std::string& path);

// Creates StateDirectory() when missing (readable by the user only).
// Returns 0 or the error code.
int PrepareStateDirectory();

// The debug log: StateDirectory() + the program file's name + ".log.txt".
std::string DebugLogPath();

// The raw copy of the last readout: StateDirectory() + "secours.log".
std::string RawCopyPath();

// The help page: beside the program when it is there, else
// <program folder>/../share/brindor/Brindor.html when that is there, else
// the path beside the program (which does not exist: the viewer says so).
std::string HelpPagePath();

// The skin file "VelmoraCSv2.skn": the user's own (ConfigDirectory), else
// the one beside the program, else <program folder>/../share/brindor/; the
// empty string when there is none.
std::string FindSkinFile();

} // namespace brindor
