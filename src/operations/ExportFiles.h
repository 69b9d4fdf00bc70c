#pragma once
// The two files the readout and the export write: the raw copy of a readout
// (secours.log) and the export file of passage lines.

#include <cstdio>
#include <string>
#include <vector>

namespace brindor {

// Writes `lines`, each followed by CR LF, as single bytes to `path`,
// replacing any file of that name. The text goes to a temporary file in the
// same folder first and replaces the target only once it is completely
// written, so a failure never leaves a half-written file in place of an
// older one (the older file's permission bits are kept). A symbolic link is
// followed: the file it points to is replaced. A target that exists without
// any write permission bit is refused as the system would refuse to open it.
// Throws EFCreateError ("Impossible de créer le fichier "<full path>".
// <reason>") when the file cannot be created, and EWriteError ("Erreur
// d'écriture dans le flux") when its bytes cannot all be written or put in
// place of the target.
void SaveLinesCrlf(const std::string& path, const std::vector<std::string>& lines);

// The raw copy of one readout: created or emptied at Open, every chunk
// appended and handed to the system at once, or, when the caller says more
// follows at once, with the next hand-over (at the latest when the file's
// buffer is full, or at Close). Errors throw EInOutError with
// the system's text ("Accès au fichier refusé", "Disque plein") and the
// file's path (EInOutError::FileName). A named pipe or a device in the
// file's place is refused at Open with an Exception naming it, without
// waiting on it. Closed by the destructor; the bytes already appended stay
// in the file.
class TRawCopy {
public:
    TRawCopy() = default;
    ~TRawCopy();
    TRawCopy(const TRawCopy&) = delete;
    TRawCopy& operator=(const TRawCopy&) = delete;

    void Open(const std::string& path);
    bool IsOpen() const { return m_file != nullptr; }
    // Appends, and flushes unless `moreAtOnce` (the chunk that follows is
    // already received: the copy reaches the system before the readout next
    // waits on the line); nothing when not open.
    void Append(const std::string& bytes, bool moreAtOnce = false);
    // Closes; throws when the last bytes cannot be written.
    void Close();

private:
    std::FILE* m_file = nullptr;
    std::string m_path;
};

} // namespace brindor
