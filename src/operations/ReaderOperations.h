#pragma once
// The operator's commands on an XK40 emergency reader: the memory readout,
// the export of its passages to a dated file, the clearing of its memory,
// and the clock synchronisation with the configuration push of newer
// readers.
//
// Every operation runs on the caller's thread and blocks until the exchange
// ends. Failures are thrown as brindor::Exception (or a subclass) carrying
// the message for the window's error box; an operation stops at the failing
// step and nothing done before it is undone (lines already on the memo, bytes
// already in secours.log, an open port).

#include "archive/ListingArchive.h"
#include "base/Clock.h"
#include "link/ReaderSession.h"
#include "operations/MainView.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brindor {

// The texts the operations show, in one place.
inline constexpr char kBeginLine[] = "---D\xE9"
                                     "but de transmission---";
inline constexpr char kEndLine[] = "---Fin de transmission---";
inline constexpr char kListingStartLine[] = "Lecture m\xE9moire XK40";
inline constexpr char kCountLineSuffix[] = " passage(s) enregistr\xE9(s)";
inline constexpr char kRawCopyFileName[] = "secours.log";
inline constexpr char kExportDone[] = "Exportation termin\xE9"
                                      "e";
inline constexpr char kClearQuestion[] = "Vider la m\xE9moire du lecteur ?";
inline constexpr char kClockSetMessage[] = "Synchronisation effectu\xE9"
                                           "e, l'horloge du lecteur indique maintenant ";
inline constexpr char kConfigPushPrefix[] = "EEPROM V.";
inline constexpr char kConfigPushSuffix[] = " - La mise \xE0 jour de la configuration va \xEAtre effectu\xE9"
                                            "e";
// Raised by a clearing that would follow a listing the archive could not
// store; ends with a full stop, as the error box shows it unchanged.
inline constexpr char kClearingNotArchived[] =
    "La lecture n'a pas pu \xEAtre archiv\xE9"
    "e : la m\xE9moire du lecteur n'est pas vid\xE9"
    "e. Corrigez le probl\xE8me signal\xE9 pour l'archive, puis refaites la lecture ou l'exportation.";
// Raised when a readout passes kReadoutByteLimit without the line falling
// silent; ends with a full stop, as the error box shows it unchanged.
inline constexpr char kEndlessReadout[] = "Lecture interrompue : le lecteur envoie des donn\xE9"
                                          "es sans fin. V\xE9rifiez le lecteur et la liaison s\xE9rie.";

// The state of one readout; it spans chunk boundaries.
struct ReadoutState {
    std::string pending;          // text of the record being received
    bool recordOpen = false;      // an F opened a record that no F closed yet
    std::int32_t count = 0;       // passages shown so far
    bool lastLineIsCount = false; // the last memo line added is a count line
    std::size_t bytesReceived = 0;
    std::vector<std::string> lines;        // every line shown on the memo
    std::string raw;                       // every byte received after the dump command
    std::vector<std::size_t> passageLines; // indices in `lines` of the passage lines
};

// What one readout gave: every line it showed on the memo, in order (from
// "---Début de transmission---" to "---Fin de transmission---"), and what
// the export needs to know of the listing.
struct ReadoutResult {
    std::vector<std::string> lines;
    std::size_t rawBytes = 0;     // bytes received after the dump command
    std::int32_t passages = 0;    // passage lines among `lines`
    bool lastLineIsCount = false; // the listing's last line before the two closing lines is a count line
    // The listing ended with its end byte 3 and no record left open.
    bool endedProperly = false;
    std::string raw;                       // every byte received after the dump command
    std::vector<std::size_t> passageLines; // indices in `lines` of the passage lines

    // Whether the listing is whole: the one test that decides whether a
    // clearing may follow it (the command line's --clear) and what the
    // archive records.
    bool IsComplete() const { return endedProperly; }

    // The lines the export saves: `lines` less the closing lines the readout
    // added (the end line, the empty line, and the count line only when it is
    // the last line before them). A listing without a byte 3 keeps its last
    // passage.
    std::vector<std::string> ExportLines() const;
};

class TReaderOperations {
public:
    // Gives the 16-character site-code payload and refreshes SiteCodeTable;
    // throws when no site-code file exists (LoadSiteCodes of the window's
    // cipher manager).
    using SiteCodeLoader = std::function<std::string()>;

    // Far above the memory of any XK40 (a full reader holds a few tens of
    // thousands of 20- to 30-byte passages, well under 1 MiB), yet a faulty
    // line at 256000 baud reaches it in under three minutes.
    static constexpr std::size_t kReadoutByteLimit = 4u * 1024u * 1024u;

    // Reply chunk of the readout, in characters.
    static constexpr std::int32_t kReadoutChunk = 20;

    // Neither reference is owned; both must outlive the operations.
    TReaderOperations(TReaderSession& session, IMainView& view, SiteCodeLoader loadSiteCodes);

    // The memory readout ("Voir les passages mémorisés"): connects, sends the
    // dump frame straight to the port, shows page "Memo" and fills it with
    // "---Début de transmission---", one line per passage, "Lecture mémoire
    // XK40" per byte 5, a count line per byte 3, an empty line and
    // "---Fin de transmission---". Reads 20-character chunks until one read
    // brings nothing. With RawCopyChecked, the raw copy (RawCopyFile) is
    // emptied first and receives every byte, flushed per chunk.
    // Errors (port, secours.log, a site code that is not an integer, a line
    // that never falls silent) end it without the two closing lines; the
    // lines and raw bytes received so far stay. Returns the lines shown.
    ReadoutResult ReadMemory();

    // The export ("Exporter les passages"): the readout, then its
    // ExportLines (the memo loses the same closing lines), saved as
    // Windows-1252 text with CRLF after every line to the file the operator
    // picks in the save dialog (proposed stylDDMMYY.dat). Then "Exportation
    // terminée", the clearing with its own confirmation, and page "Main".
    // Cancelling the dialog stops after the memo was shortened. A failed
    // save throws EFCreateError or EWriteError and leaves any older file of
    // that name as it was; the reader is then not cleared.
    void ExportPassages();

    // The save dialog of the export, proposing the name ExportFileName(date),
    // then the file (SaveLinesCrlf of `lines`) and "Exportation terminée".
    // False when the operator cancels the dialog. Throws as SaveLinesCrlf.
    bool SaveExport(const std::vector<std::string>& lines, const LocalTime& date);

    // Writes the export file of archived listing `id` again, through the same
    // save dialog (proposed name dated from the day it was read): byte for
    // byte the file its export wrote. Throws EArchiveError when the archive
    // cannot be read, and Exception when there is no archive or no such
    // listing.
    void ReexportListing(std::int64_t id);

    // The clearing ("Vider la mémoire"): asks "Vider la mémoire du lecteur ?";
    // only an explicit Oui connects, sends CW and reads one character (not
    // examined). No message, no page change.
    void ClearMemory();

    // "Régler l'heure avant le service": sets the reader's clock (SH) and shows the PC's time; for a reader
    // version after "32", then shows the EEPROM message, pushes the site
    // codes (SG) and runs the challenge exchange (SN, SJ, IN, IJ) with its
    // six one-second pauses. Replies are read and discarded except the
    // answer to IN. Errors of the connection or of the site-code loader end
    // it where they happen.
    void SyncClockAndConfig();

    // One readout step: the pending record text becomes a passage line on the
    // memo (hh:mm-dd/MM-badge); the state's record is emptied and closed and
    // its count raised. Throws as DecodePassageBadge does.
    void AddPassageLine(ReadoutState& state);

    // The badge text shown for a record's badge field: the CRIC conversion
    // when CricBadges is on, else the proximity form "PROX005" + field from
    // its fourth character when that box is checked; then, for a reader
    // version after "32", DecodeBadgeField unless characters 2 to 5 name a
    // site of SiteCodeTable. A table entry that is not an integer throws
    // EConvertError.
    std::string DecodePassageBadge(const std::string& badgeField) const;

    // Sends `text` to the system's debugger channel; always true.
    static bool TraceToDebugger(const std::string& text);

    // The readout's bound on the bytes of one listing (tests lower it).
    void SetReadoutByteLimit(std::size_t bytes) { m_readoutByteLimit = bytes; }

    // The archive that receives every listing read (not owned; nullptr: no
    // archive) and the name of the port the listings come from. With an
    // archive, every readout that sent its dump command stores what it got,
    // complete or not, before anything else is done with it, and a clearing
    // is refused (kClearingNotArchived) after a listing it could not store.
    void SetArchive(TListingArchive* archive, std::function<std::string()> portName);

    // The last readout, also one that ended on an error (without its closing
    // lines then), and its id in the archive when it was stored there.
    const std::optional<ReadoutResult>& LastReadout() const { return m_lastReadout; }
    std::optional<std::int64_t> LastListingId() const { return m_lastListingId; }

    // Where the raw copy goes: "secours.log" in the current directory
    // unless set; the window sets RawCopyPath() of base/Locations.h.
    const std::string& RawCopyFile() const { return m_rawCopyFile; }
    void SetRawCopyFile(std::string path) { m_rawCopyFile = std::move(path); }

private:
    void ReceiveListing(ReadoutState& state);
    // What is done with every listing read, once, at the end of the readout.
    void ArchiveListing(const ReadoutResult& result);
    void ApplyChunk(ReadoutState& state, const std::string& chunk);
    void ShowLine(ReadoutState& state, std::string line);
    std::int32_t Receive(std::string& dest, std::int32_t count);
    void Pause(int milliseconds);

    TReaderSession& m_session;
    IMainView& m_view;
    SiteCodeLoader m_loadSiteCodes;
    std::size_t m_readoutByteLimit = kReadoutByteLimit;
    TListingArchive* m_archive = nullptr;
    std::function<std::string()> m_portName;
    std::optional<ReadoutResult> m_lastReadout;
    std::optional<std::int64_t> m_lastListingId;

    std::string m_rawCopyFile = kRawCopyFileName;
};

// The clock payload of the SH frame: the day of the week (0 = Sunday) and
// "ddmmyyyyhhnnss", 15 characters. Sunday 24 December 2023 14:30:05 gives
// "024122023143005".
std::string ClockPayload(const LocalTime& time);

// The challenge N: r1 and r2 in decimal, joined, left-padded with "0" and
// cut to their last eight characters. (123, 4) gives "00001234";
// (65534, 65534) gives "53465534".
std::string ChallengeText(std::uint32_t r1, std::uint32_t r2);

// Proposed name of the export file: "styl" + ddmmyy + ".dat".
std::string ExportFileName(const LocalTime& time);

// "La lecture n° <id> n'est pas dans l'archive."
std::string UnknownListingMessage(std::int64_t id);

} // namespace brindor
