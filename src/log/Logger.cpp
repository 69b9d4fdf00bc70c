#include "log/Logger.h"

#include "base/Exceptions.h"
#include "base/FsPath.h"
#include "base/Helpers.h"
#include "base/Locations.h"
#include "base/Platform.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

namespace brindor {

TLogger* AppLogger = nullptr;

namespace {

LogViewerFactory& viewerFactory()
{
    static LogViewerFactory factory;
    return factory;
}

const char* const kBanner = "**********************************"; // 34 asterisks
const char* const kCrLf = "\r\n";

std::int32_t MillisecondsOfDay(const LocalTime& t)
{
    return ((t.hour * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

bool WriteAll(std::FILE* file, const std::string& text)
{
    return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

// Every line followed by CR LF.
void AppendLines(std::string& block, const std::vector<std::string>& lines)
{
    std::size_t size = block.size();
    for (const auto& line : lines)
        size += line.size() + 2;
    block.reserve(size);
    for (const auto& line : lines) {
        block += line;
        block += kCrLf;
    }
}

} // namespace

const char* LogEventTypeName(TLogEventType type)
{
    switch (type) {
    case TLogEventType::LogEvent:
        return "LogEvent";
    case TLogEventType::userAction:
        return "userAction";
    case TLogEventType::ExceptionNotTreated:
        return "ExceptionNotTreated";
    case TLogEventType::ExceptionTreated:
        return "ExceptionTreated";
    case TLogEventType::DebugEvent:
        return "DebugEvent";
    case TLogEventType::CheckPerfEvent:
        return "CheckPerfEvent";
    case TLogEventType::ErrorEvent:
        return "ErrorEvent";
    case TLogEventType::NoEvent:
        return "NoEvent";
    }
    return "";
}

void SetLogViewerFactory(LogViewerFactory factory)
{
    viewerFactory() = std::move(factory);
}

namespace {

// The debug log's place, its folder made (readable by the user only) first;
// a folder that cannot be made shows at the first save.
std::string PreparedDebugLogPath()
{
    PrepareStateDirectory();
    return DebugLogPath();
}

} // namespace

TLogger::TLogger() : TLogger(PreparedDebugLogPath()) {}

TLogger::TLogger(const std::string& fileName)
{
    try {
        SetFileName(fileName.empty() ? std::string("log.txt") : fileName);
    } catch (...) {
        // The logger exists anyway; its first save reports the problem.
    }
}

TLogger::~TLogger()
{
    try {
        WriteLine(" - Arr\xEAt du log - " + ShortDateLongTime(Clock().Now()));
        SaveLog();
    } catch (...) {
        // Nothing can report it any more; the buffer and window still go.
    }
    Lines.clear();
    MirrorMemo = nullptr;
    ViewerMemo = nullptr;
    delete ViewerForm;
    ViewerForm = nullptr;
    if (AppLogger == this)
        AppLogger = nullptr;
}

void TLogger::SetFileName(const std::string& name)
{
    FileName = name;
#ifdef _WIN32
    const auto cut = name.find_last_of("\\/"); // Windows takes either
#else
    const auto cut = name.find_last_of(PathSeparator());
#endif
    if (cut == std::string::npos || cut == 0)
        return;
    const std::string directory = name.substr(0, cut);
    platform::CreateDirectories(directory); // a failure shows at the first save
}

void TLogger::WriteLine(const std::string& text)
{
    if (Suspended)
        return;
    std::string line = text;
    std::string timing;
    const LocalTime now = (ShowDelta || ShowDateTime) ? Clock().Now() : LocalTime{};
    if (ShowDelta) {
        DeltaMs = MillisecondsOfDay(now) - MillisecondsOfDay(LastTime);
        LastTime = now;
        timing = FormatLocalTime(now, "hh.mm.ss.zzz") + ". Delta ms : " + std::to_string(DeltaMs);
    }
    if (ShowDateTime)
        line = ShortDateLongTime(now) + " - " + line;
    if (ShowDelta)
        line = timing + " - " + line;

    Lines.push_back(std::move(line));

    if (MirrorMemo && !MirrorOff) {
        if (ShowDelta)
            MirrorMemo->AddLine(timing);
        MirrorMemo->AddLine(Lines.back());
    }

    if (Lines.size() > static_cast<std::size_t>(MaxLines)) {
        SaveLog(); // on failure the buffer stays and the next line retries
        Lines.clear();
        if (ViewerMemo)
            ViewerMemo->Clear();
        if (MirrorMemo)
            MirrorMemo->Clear();
    }
}

void TLogger::SetEventType(TLogEventType type)
{
    if (type == TLogEventType::NoEvent)
        return;
    std::string marker;
    marker.reserve(24);
    marker += '<';
    marker += LogEventTypeName(type);
    marker += '>';
    Lines.push_back(std::move(marker));
}

void TLogger::SaveLog()
{
    if (FileName.empty())
        return;
    if (FileSizeOf(FileName) > MaxFileSize) {
        RemoveFile(FileName);
        RewriteLog();
        return;
    }
    if (Lines.empty())
        return;

    // A named pipe or device in the log's place is refused, never waited on.
    int error = 0;
    FilePtr file(platform::OpenRegularFileForWriting(FileName, "ab", error));
    if (!file)
        throw EInOutError::FromCode(error ? error : EIO, FileName);

    // The block goes out in one write. A write failure inside it ends the
    // block; the save still counts as done and the caller empties the buffer.
    std::string block;
    if (MaxLines > 10) {
        block += kCrLf;
        block += ShowDateTime ? "************ save log :" + ShortDateLongTime(Clock().Now()) + " **********"
                              : std::string(kBanner);
        block += kCrLf;
    }
    AppendLines(block, Lines);
    const bool ok = WriteAll(file.get(), block);

    std::FILE* raw = file.release();
    if (std::fclose(raw) != 0 && ok)
        throw EInOutError::FromCode(errno ? errno : EIO);
}

void TLogger::RewriteLog()
{
    int error = 0;
    FilePtr file(platform::OpenRegularFileForWriting(FileName, "wb", error));
    if (!file)
        throw EInOutError::FromCode(error ? error : EIO, FileName);
    std::string block;
    AppendLines(block, Lines);
    WriteAll(file.get(), block);
    std::FILE* raw = file.release();
    if (std::fclose(raw) != 0)
        throw EInOutError::FromCode(errno ? errno : EIO);
}

void TLogger::ShowLog()
{
    if (!ViewerForm) {
        if (!viewerFactory())
            return;
        ViewerForm = viewerFactory()(*this);
        if (!ViewerForm)
            return;
        ViewerMemo = &ViewerForm->Memo();
    }
    ViewerMemo->SetLines(Lines);
    ViewerForm->ShowAndRaise();
    MirrorMemo = ViewerMemo;
}

void TLogger::ViewerClosed()
{
    // The window releases itself; the logger only forgets it.
    MirrorMemo = nullptr;
    ViewerForm = nullptr;
    ViewerMemo = nullptr;
    if (OnViewerClose)
        OnViewerClose(*this);
}

void LogDebug(const std::string& text, bool withDateTime)
{
    try {
        if (!AppLogger)
            return;
        AppLogger->SetEventType(TLogEventType::DebugEvent);
        // The date prefix is added when asked for; the reader session never
        // asks, so its lines are the bare texts.
        if (withDateTime)
            AppLogger->WriteLine(ShortDateLongTime(Clock().Now()) + " : " + text);
        else
            AppLogger->WriteLine(text);
    } catch (...) {
    }
}

} // namespace brindor
