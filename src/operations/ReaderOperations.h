#pragma once
// The operator's commands on an XK40 emergency reader: the memory readout,
// the export of its passages to a dated file, the clearing of its memory,
// and the clock synchronisation with the configuration push of newer
// readers.
//
// Every operation runs on the caller's thread and blocks until the exchange
// ends. Each starts by discarding whatever the line still holds and making
// sure the reader on the line is identified (TReaderSession::PrepareExchange).
// Failures are thrown as brindor::Exception (or a subclass) carrying the
// message for the window's error box; an operation stops at the failing step
// and nothing done before it is undone (lines already on the memo, bytes
// already in secours.log, an open port). The readout is the exception: once
// the dump command is out it returns what arrived, with the reason it stopped.

#include "archive/ListingArchive.h"
#include "base/Clock.h"
#include "link/ReaderSession.h"
#include "operations/ArchiveWriter.h"
#include "operations/ExportFiles.h"
#include "operations/MainView.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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
// Said by ExportArchivedPassages when none of the lines chosen is a passage.
inline constexpr char kNoPassageToExport[] =
    "Aucun passage lisible \xE0 exporter : les lignes choisies ne sont pas des passages. Choisissez d'autres "
    "passages, ou r\xE9"
    "exportez leur lecture pour les avoir telles qu'elles ont \xE9t\xE9 re\xE7ues.";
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
inline constexpr char kClearingListingChanged[] =
    "La m\xE9moire du lecteur n'a pas \xE9t\xE9 vid\xE9"
    "e, elle est conserv\xE9"
    "e : le lecteur branch\xE9 ne contient plus la liste qui vient d'\xEAtre lue (un autre lecteur a-t-il \xE9t\xE9 "
    "branch\xE9 ?). Sa liste a \xE9t\xE9 enregistr\xE9"
    "e dans l'archive ; relancez l'exportation sur ce lecteur.";
inline constexpr char kClearingUnconfirmed[] =
    "Le lecteur n'a pas r\xE9pondu \xE0 la commande d'effacement : rien ne confirme que sa m\xE9moire a \xE9t\xE9 "
    "vid\xE9"
    "e. Ses passages sont dans l'archive. V\xE9rifiez le c\xE2"
    "ble, puis relancez \xAB Voir les passages m\xE9moris\xE9s \xBB pour contr\xF4ler sa m\xE9moire.";
inline constexpr char kSyncUnanswered[] =
    "Le lecteur n'a pas r\xE9pondu au r\xE9glage de l'heure : son horloge n'est peut-\xEAtre pas r\xE9gl\xE9"
    "e. V\xE9rifiez le c\xE2"
    "ble et les param\xE8tres de la liaison s\xE9rie, puis recommencez.";
inline constexpr char kChallengeGarbled[] =
    "La r\xE9ponse du lecteur \xE0 la commande IN est illisible (parasites sur la liaison s\xE9rie ?) : l'\xE9"
    "change de cl\xE9s est arr\xEAt\xE9 avant l'envoi de la r\xE9ponse IJ. V\xE9rifiez le c\xE2"
    "ble, puis recommencez le r\xE9glage.";

// The error of a readout that passes kReadoutByteLimit without the line
// falling silent; ends with a full stop, as the error box shows it unchanged.
inline constexpr char kEndlessReadout[] = "Lecture interrompue : le lecteur envoie des donn\xE9"
                                          "es sans fin. V\xE9rifiez le lecteur et la liaison s\xE9rie.";

// The line written in the memo when a readout stops before the line falls
// silent, and the reasons an export tells the operator why its listing is
// incomplete.
inline constexpr char kReadoutCancelledLine[] =
    "--- Lecture annul\xE9"
    "e par l'op\xE9rateur : liste incompl\xE8te, m\xE9moire du lecteur conserv\xE9"
    "e ---";
inline constexpr char kReadoutEndlessLine[] = "--- Lecture arr\xEAt\xE9"
                                              "e : le lecteur envoie des donn\xE9"
                                              "es sans fin ---";
inline constexpr char kReadoutErrorLinePrefix[] = "--- Lecture interrompue : ";
inline constexpr char kReadoutErrorLineSuffix[] = " ---";
inline constexpr char kExportIncompletePrefix[] = "Exportation termin\xE9"
                                                  "e, mais la liste des passages est incompl\xE8te : ";
inline constexpr char kExportIncompleteSuffix[] = ".\n\nLes passages re\xE7us ont \xE9t\xE9 enregistr\xE9s dans le "
                                                  "fichier. La m\xE9moire du lecteur a \xE9t\xE9 conserv\xE9"
                                                  "e : elle n'a pas \xE9t\xE9 vid\xE9"
                                                  "e. Relancez l'exportation pour obtenir la liste compl\xE8te.";
inline constexpr char kIncompleteNoEnd[] = "la fin de la liste n'est pas arriv\xE9"
                                           "e (le lecteur s'est interrompu ou n'a rien envoy\xE9)";
inline constexpr char kIncompleteUnreadable[] =
    "des passages re\xE7us sont illisibles (parasites sur la liaison s\xE9rie)";
inline constexpr char kIncompleteMixed[] = "la liste re\xE7ue est m\xEAl\xE9"
                                           "e \xE0 d'autres octets (reste d'une lecture pr\xE9"
                                           "c\xE9"
                                           "dente ou parasites sur la liaison s\xE9rie)";
inline constexpr char kIncompleteCancelled[] = "la lecture a \xE9t\xE9 annul\xE9"
                                               "e";
inline constexpr char kIncompleteEndless[] = "le lecteur envoie des donn\xE9"
                                             "es sans fin";

// The state of one readout; it spans chunk boundaries.
struct ReadoutState {
    std::string pending;          // text of the record being received
    bool recordOpen = false;      // an F opened a record that no F closed yet
    std::int32_t count = 0;       // passages shown so far
    bool lastLineIsCount = false; // the last memo line added is a count line
    std::size_t bytesReceived = 0;
    char lastByte = '\0';                  // the last byte received
    std::int32_t starts = 0;               // bytes 5 received
    std::int32_t ends = 0;                 // bytes 3 received
    bool strayBeforeStart = false;         // a byte other than the echo W before the first byte 5
    std::int32_t unreadablePassages = 0;   // records whose time fields are not a time
    std::vector<std::string> lines;        // every line shown on the memo
    std::string raw;                       // every byte received after the dump command
    std::vector<std::size_t> passageLines; // indices in `lines` of the passage lines
    std::vector<std::uint8_t> badgeTypes;  // badge type of each passage line (DecodePassageBadge)
    bool show = true;                      // lines go to the memo too
};

// The texts of the clearing's and the clock synchronisation's outcomes, and
// of the line that ends a listing shown whole but not complete.
inline constexpr char kListingWarningPrefix[] = "--- Attention : liste incompl\xE8te, ";
inline constexpr char kListingWarningSuffix[] = " ---";
inline constexpr char kClearedMessage[] = "M\xE9moire du lecteur vid\xE9"
                                          "e : ";
inline constexpr char kConfigPushDone[] = "Configuration du lecteur mise \xE0 jour : codes sites envoy\xE9s et "
                                          "\xE9"
                                          "change de cl\xE9s effectu\xE9.";

// Why a readout ended before the reader fell silent after its end byte.
enum class ReadoutStop : std::uint8_t {
    // The line fell silent: after the end byte, or for kPauseBound before it
    // (the listing is then incomplete). The readout ran to its end.
    None,
    Cancelled, // the operator asked to stop (IMainView::CancelRequested)
    Endless,   // kReadoutByteLimit passed without the line falling silent
    Error,     // a port, secours.log or decoding error (ReadoutResult::error)
};

// A clearing refused before anything was sent to the reader: the listing it
// would follow is incomplete, not in the archive, or no longer what the
// reader on the line holds. The message says why and that the memory was
// kept.
class EClearingRefused : public Exception {
public:
    using Exception::Exception;
};
// The refusal because the listing could not be stored in the archive.
class EClearingNotArchived : public EClearingRefused {
public:
    EClearingNotArchived();
};
// CW was sent and the reader answered nothing: nobody can tell whether its
// memory was erased.
class EClearingUnconfirmed : public Exception {
public:
    using Exception::Exception;
};
// SH was sent and the reader answered nothing: its clock may not be set.
class ESyncUnanswered : public Exception {
public:
    using Exception::Exception;
};
// The reader's challenge after IN is not 18 hexadecimal characters: no IJ
// answer is sent.
class EChallengeGarbled : public Exception {
public:
    using Exception::Exception;
};

// What became of a clearing.
enum class ClearingOutcome : std::uint8_t {
    NotOffered, // no clearing was asked (incomplete listing, cancelled dialog)
    Declined,   // the operator answered Non
    Cleared,    // CW sent and the reader answered
};

struct ClearingResult {
    ClearingOutcome outcome = ClearingOutcome::NotOffered;
    std::int32_t passages = 0; // passages of the listing the clearing followed
};

// What an export did.
struct ExportResult {
    std::optional<std::string> file; // the file written; nothing when the dialog was cancelled
    ClearingResult clearing;
};

// What one readout gave: every line it showed on the memo, in order (from
// "---Début de transmission---" to "---Fin de transmission---", or to the
// line that says why it stopped), and what the export needs to know of the
// listing.
struct ReadoutResult {
    std::vector<std::string> lines;
    std::size_t rawBytes = 0;     // bytes received after the dump command
    std::int32_t passages = 0;    // passage lines among `lines`
    bool lastLineIsCount = false; // the listing's last line before the two closing lines is a count line
    // The listing ended with its end byte 3 and no record left open.
    bool endedProperly = false;
    std::string raw;                       // every byte received after the dump command
    std::vector<std::size_t> passageLines; // indices in `lines` of the passage lines
    std::vector<std::uint8_t> badgeTypes;  // badge type of each passage line, as DecodePassageBadge told it
    // The whole memory arrived as the reader sends it, and nothing else: the
    // listing began with its start byte 5 (only the echo W before it) and
    // ended with its end byte 3 followed by silence, each once; no record
    // was left open or text left outside a record; every record's time
    // fields were digits of a time (hour below 24, minute below 60, day 1 to
    // 31, month 1 to 12) and its badge field decimal digits; and nothing stopped the readout on the way. Only
    // then may the reader's memory be cleared. (Bytes before the start are
    // the rest of an earlier answer, or noise: the listing is then not the
    // reader's memory alone.)
    bool complete = false;
    std::int32_t unreadablePassages = 0;
    bool endReceived = false; // the last byte before the silence was the end byte 3
    // The line "--- Attention : liste incomplète, ... ---" closes the memo
    // (after "---Fin de transmission---"): a listing that ran to its end but
    // is not complete.
    bool warningLine = false;
    ReadoutStop stop = ReadoutStop::None;
    // The message for the error box: the error that stopped the readout, or
    // kEndlessReadout; empty when it ran to its end or was cancelled.
    std::string error;

    // Whether the listing is whole: the one test that decides whether a
    // clearing may follow it (the export, the command line's --clear) and
    // what the archive records.
    bool IsComplete() const { return complete; }

    // The lines the export saves. After a readout that ran to its end:
    // `lines` less the closing lines it added (the end line, the empty line,
    // and the count line only when it is the last line before them), so a
    // listing without a byte 3 keeps its last passage. After a stop: every
    // line that arrived, less the line telling the stop.
    std::vector<std::string> ExportLines() const;
    // How many lines ExportLines holds (without copying them).
    std::size_t ExportLineCount() const;

    // Why the listing is not complete, for the operator (empty when it is).
    std::string IncompleteReason() const;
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

    // Neither reference is owned; both must outlive the operations. The
    // session's reads keep the view alive from now on (SetKeepAlive).
    TReaderOperations(TReaderSession& session, IMainView& view, SiteCodeLoader loadSiteCodes);

    // The memory readout ("Voir les passages mémorisés"): prepares the
    // exchange, creates or empties the raw copy (RawCopyFile) when
    // RawCopyChecked, sends the dump frame straight to the port, shows page
    // "Memo" and fills it with "---Début de transmission---", one line per
    // passage, "Lecture mémoire XK40" per byte 5, a count line per byte 3, an
    // empty line and "---Fin de transmission---". Reads 20-character chunks
    // until one read brings nothing, copying each to the raw copy (flushed)
    // and reporting progress to the view after each.
    //
    // Errors before the dump command (connection, secours.log that cannot be
    // created) are thrown. Once the command is out, nothing that arrived is
    // thrown away: a cancel request, the byte bound of a line that never
    // falls silent, or an error (port, secours.log, a site code that is not
    // an integer) ends the readout with a line that says so in place of the
    // two closing lines, and the result tells why (stop, error). The lines
    // and raw bytes received so far stay. Nothing is ever cleared. The result
    // is LastReadout(), valid until the next readout.
    const ReadoutResult& ReadMemory();

    // The export ("Exporter les passages"): the readout, then its
    // ExportLines (the memo loses the same closing lines), saved as
    // Windows-1252 text with CRLF after every line to the file the operator
    // picks in the save dialog (proposed stylDDMMYY.dat). After a complete
    // listing: "Exportation terminée", the clearing with its own
    // confirmation, and page "Main". After any other listing the file holds
    // what arrived, the operator is told that the listing is incomplete,
    // why, and that the reader's memory was kept (an error box when an error
    // stopped the readout), the clearing is not offered and page "Memo"
    // stays. Cancelling the dialog stops after the memo was shortened (an
    // error of the readout is then thrown). A failed save throws
    // EFCreateError or EWriteError and leaves any older file of that name as
    // it was; the reader is then not cleared.
    ExportResult ExportPassages();

    // The save dialog of the export, proposing the name ExportFileName(date),
    // then the file (SaveLinesCrlf of `lines`), once written the file noted
    // in the archive against the listings `listings` it was written from,
    // and, with `announceDone`, "Exportation terminée". The file written;
    // nothing when the operator cancels the dialog.
    // Throws as SaveLinesCrlf (nothing is then noted).
    std::optional<std::string> SaveExport(const std::vector<std::string>& lines, const LocalTime& date,
                                          bool announceDone = true, const std::vector<std::int64_t>& listings = {});

    // Archived passages (chosen in the archive window) written as an export
    // file: "---Début de transmission---", "Lecture mémoire XK40", then the
    // well-formed passage lines in the order given, through SaveExport
    // (proposed name dated today), noted against the listings they came
    // from. Lines that are not well-formed stay out of the file and the
    // operator is told which. Nothing is asked when no line is well-formed
    // (the operator is told). The file written, or nothing.
    std::optional<std::string> ExportArchivedPassages(const std::vector<ArchivedPassage>& passages);

    // Writes the export file of archived listing `id` again, through the same
    // save dialog (proposed name dated from the day it was read): byte for
    // byte the file its export wrote. Throws EArchiveError when the archive
    // cannot be read, and Exception when there is no archive or no such
    // listing.
    void ReexportListing(std::int64_t id);

    // The clearing ("Vider la mémoire"). Reads the memory first (the
    // readout, archived), refuses (EClearingRefused) after a listing that is
    // not complete or not in the archive, then asks "Vider la mémoire du
    // lecteur ?" with the number of passages; only an explicit Oui goes on
    // to ClearAfterListing.
    ClearingResult ClearMemory();

    // The clearing that follows `listing` (the export's, or the one
    // ClearMemory just read), once the operator said Oui: refuses
    // (EClearingRefused) unless the listing is complete and archived; reads
    // the memory again, quietly, and refuses unless it is byte for byte the
    // same listing (another reader may have been put on the cable meanwhile;
    // a different listing is archived too); only then sends CW. A reader
    // that answers nothing to CW throws EClearingUnconfirmed (the archive
    // notes it); an answer counts as done: the archive records the clearing
    // and "Mémoire du lecteur vidée" is shown.
    ClearingResult ClearAfterListing(const ReadoutResult& listing, std::optional<std::int64_t> listingId);

    // "Régler l'heure avant le service": sets the reader's clock (SH) and
    // shows the PC's time; for a reader version after "32", then shows the
    // EEPROM message, pushes the site codes (SG) and runs the challenge
    // exchange (SN, SJ, IN, IJ) with its six one-second pauses, and says
    // when it is done. Replies are read whole (TReaderSession::ReceiveAnswer);
    // any content counts as an answer. No answer at all to SH throws
    // ESyncUnanswered (the clock message is not shown); a challenge after IN
    // that is not 18 hexadecimal characters throws EChallengeGarbled before
    // IJ is sent. Errors of the connection or of the site-code loader end it
    // where they happen; a site-code loader that fails stops it before SG.
    void SyncClockAndConfig();

    // One readout step: the pending record text becomes a passage line on the
    // memo (hh:mm-dd/MM-badge); the state's record is emptied and closed and
    // its count raised, and a record whose time fields are not a time is
    // counted as unreadable. Throws as DecodePassageBadge does.
    void AddPassageLine(ReadoutState& state);

    // The badge text shown for a record's badge field: the CRIC conversion
    // when CricBadges is on, else the proximity form "PROX005" + field from
    // its fourth character when that box is checked; then, for a reader
    // version after "32", DecodeBadgeField unless characters 2 to 5 name a
    // site of SiteCodeTable. A table entry that is not an integer throws
    // EConvertError.
    // `type`, when given, receives the badge type the options tell: what
    // the CRIC conversion returns (TypeCode::Cric or Prox), TypeCode::Prox
    // for the proximity form, TypeCode::None when neither option is on.
    std::string DecodePassageBadge(const std::string& badgeField, std::uint8_t* type = nullptr) const;

    // Sends `text` to the system's debugger channel; always true.
    static bool TraceToDebugger(const std::string& text);

    // Longest silence inside a listing before its end byte: a reader may
    // pause that long in the middle of its dump (seen up to 2.5 s) and go on.
    static constexpr std::chrono::milliseconds kPauseBound{4000};
    void SetPauseBound(std::chrono::milliseconds bound) { m_pauseBound = bound; }

    // The readout's bound on the bytes of one listing (tests lower it).
    void SetReadoutByteLimit(std::size_t bytes) { m_readoutByteLimit = bytes; }

    // The archive that receives every listing read (not owned; nullptr: no
    // archive) and the name of the port the listings come from. With an
    // archive, every readout that sent its dump command stores what it got,
    // complete or not, before anything else is done with it, and a clearing
    // is refused (kClearingNotArchived) after a listing it could not store.
    // The listings are stored on a thread of the operations' own
    // (TArchiveWriter); each operation waits for its listing to be stored,
    // keeping the view alive, before it goes on or returns. A readout's
    // store starts when the listing's end byte comes, while the line's final
    // silence is awaited, and is committed only when nothing else arrived
    // and nothing stopped the readout; otherwise it is rolled back and the
    // listing stored as it finally is.
    void SetArchive(TListingArchive* archive, std::function<std::string()> portName);
    // Waits, keeping the view alive, until every listing handed to the
    // archive is stored; after it the archive may be read directly.
    void WaitForArchive();

    // The last readout, also one that ended on an error (without its closing
    // lines then), and its id in the archive when it was stored there.
    const std::optional<ReadoutResult>& LastReadout() const { return m_lastReadout; }
    std::optional<std::int64_t> LastListingId() const { return m_lastListingId; }

    // Where the raw copy goes: "secours.log" in the current directory
    // unless set; the window sets RawCopyPath() of base/Locations.h.
    const std::string& RawCopyFile() const { return m_rawCopyFile; }
    void SetRawCopyFile(std::string path) { m_rawCopyFile = std::move(path); }

private:
    // A listing's store started when its end byte came (EarlyStore in the
    // .cpp), kept only when the listing turns out final.
    struct EarlyStore;
    // What is done with every listing read, once, at the end of the readout.
    // `early`: its store already under way.
    void ArchiveListing(const ReadoutResult& result, EarlyStore* early = nullptr);
    // The store of the listing as `state` holds it, started on the writer's
    // thread in case the line stays silent from now on.
    void StartEarlyStore(ReadoutState& state, EarlyStore& early);
    void ApplyChunk(ReadoutState& state, const std::string& chunk);
    // Throws EClearingRefused unless `listing` is complete and archived.
    void RefuseUnlessSafe(const ReadoutResult& listing, std::optional<std::int64_t> listingId) const;
    // What the archive had to say about the last store or clearing, shown.
    void ShowArchiveNotices();
    void ShowLine(ReadoutState& state, std::string line);
    // The readout from the dump command on; nothing thrown. `show`: on the
    // memo and in the progress (a check read is quiet).
    // `early`: the listing's store is started as soon as its end byte
    // comes, to be kept if nothing else arrives (ArchiveListing decides).
    ReadoutResult ReceiveListing(TRawCopy& rawCopy, bool show = true, EarlyStore* early = nullptr);
    std::int32_t Receive(std::string& dest, std::int32_t count);
    void Pause(int milliseconds);

    TReaderSession& m_session;
    IMainView& m_view;
    SiteCodeLoader m_loadSiteCodes;
    std::size_t m_readoutByteLimit = kReadoutByteLimit;
    std::chrono::milliseconds m_pauseBound = kPauseBound;
    TListingArchive* m_archive = nullptr;
    std::unique_ptr<TArchiveWriter> m_writer; // with m_archive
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

// The refusal of a clearing after an incomplete listing, with its reason.
std::string ClearingRefusedMessage(const std::string& reason);

// "La lecture n° <id> n'est pas dans l'archive."
std::string UnknownListingMessage(std::int64_t id);

} // namespace brindor
