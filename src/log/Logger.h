#pragma once
// The debug log: one process-wide logger that collects lines in memory and
// appends them to its file in blocks. See Logger.cpp for the file format.

#include "base/Clock.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace brindor {

enum class TLogEventType : std::uint8_t {
    LogEvent,
    userAction,
    ExceptionNotTreated,
    ExceptionTreated,
    DebugEvent,
    CheckPerfEvent,
    ErrorEvent,
    NoEvent,
};

// The name of a type as it appears in the log ("DebugEvent").
const char* LogEventTypeName(TLogEventType type);

// A text area that mirrors the log's lines (the log window's). The logger
// does not own it.
class ILogMirror {
public:
    virtual ~ILogMirror() = default;
    virtual void AddLine(const std::string& line) = 0;
    virtual void SetLines(const std::vector<std::string>& lines) = 0;
    virtual void Clear() = 0;
};

// The log window: created on demand by ShowLog, owned by the logger. The GUI
// installs the factory; without one, ShowLog has no window to show.
class ILogViewer {
public:
    virtual ~ILogViewer() = default;
    virtual ILogMirror& Memo() = 0;
    // Shows the window (not modal) and brings it to the front.
    virtual void ShowAndRaise() = 0;
};

class TLogger;
using LogViewerFactory = std::function<ILogViewer*(TLogger& logger)>;
void SetLogViewerFactory(LogViewerFactory factory);

class TLogger {
public:
    // Logs to DebugLogPath() (base/Locations.h): the program file's name
    // followed by ".log.txt", in the user's state folder (made, readable by
    // the user only, when missing) or beside the program in portable mode.
    TLogger();
    // Logs to `fileName`, or to "log.txt" in the current folder when empty.
    explicit TLogger(const std::string& fileName);
    // Writes the stop line and the last block; never throws.
    ~TLogger();

    TLogger(const TLogger&) = delete;
    TLogger& operator=(const TLogger&) = delete;

    // Sets FileName and creates its missing folders (a failure is swallowed).
    void SetFileName(const std::string& name);
    // Adds one line; saves a block when the buffer passes MaxLines. Throws
    // EInOutError when that save fails (the buffer is then kept).
    void WriteLine(const std::string& text);
    // Adds the marker line "<" + name + ">" (nothing for NoEvent).
    void SetEventType(TLogEventType type);
    // Appends the buffer to the file as one block (restarting an over-large
    // file). Does not empty the buffer.
    void SaveLog();
    // Replaces the file by the buffered lines.
    void RewriteLog();
    // Opens or refreshes the log window.
    void ShowLog();
    // The log window's close handler: forgets the window.
    void ViewerClosed();

    std::vector<std::string> Lines;
    std::string FileName;
    std::int32_t DeltaMs = 0;
    LocalTime LastTime{}; // midnight until the first timed line
    std::int32_t MaxLines = 1000;
    std::function<void(TLogger&)> OnViewerClose;
    ILogViewer* ViewerForm = nullptr;
    ILogMirror* ViewerMemo = nullptr;
    ILogMirror* MirrorMemo = nullptr;
    bool ShowDateTime = false;
    bool ShowDelta = false;
    bool Suspended = false;
    bool MirrorOff = false;
    std::int32_t MaxFileSize = 1000000;
};

// The one logger of the process, or nullptr. The main window owns it.
extern TLogger* AppLogger;

// One debug entry on AppLogger: the marker <DebugEvent>, then the text.
// Does nothing without a logger; never throws.
void LogDebug(const std::string& text, bool withDateTime);

} // namespace brindor
