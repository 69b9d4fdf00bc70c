#include "cli/Cli.h"

#include "app/SettingsFile.h"
#include "archive/ListingArchive.h"
#include "base/Clock.h"
#include "base/Convert.h"
#include "base/Dialogs.h"
#include "base/Exceptions.h"
#include "base/FileReplacement.h"
#include "base/Platform.h"
#include "base/Win1252.h"
#include "cli/CliText.h"
#include "crypto/CipherManager.h"
#include "crypto/SiteCodes.h"
#include "link/ComPort.h"
#include "link/ReaderSession.h"
#include "link/SerialPorts.h"
#include "log/Logger.h"
#include "operations/ReaderOperations.h"

#include <cxxopts.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

namespace brindor::cli {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

volatile std::sig_atomic_t g_interrupted = 0;

// ---------------------------------------------------------------------------
// Failures of the command line itself
// ---------------------------------------------------------------------------

// A command line that cannot be run as written.
class EUsage : public Exception {
public:
    using Exception::Exception;
};

// Ctrl-C, noticed at a read or a pause.
class EInterrupted : public Exception {
public:
    EInterrupted()
        : Exception("Interrompu : le port est ferm\xE9 et la m\xE9moire du lecteur n'est pas vid\xE9"
                    "e.")
    {
    }
};

// A failure that ends the command with a given code.
class EExit : public Exception {
public:
    EExit(std::string message, int code) : Exception(std::move(message)), m_code(code) {}
    int Code() const { return m_code; }

private:
    int m_code;
};

// ---------------------------------------------------------------------------
// Options
// ---------------------------------------------------------------------------

struct Options {
    std::string command;
    std::optional<std::string> port;
    std::optional<std::string> baud, parity, dataBits, stopBits;
    std::optional<std::string> output;
    std::optional<std::string> raw;
    std::optional<std::string> encoding;
    std::optional<std::string> fromArchive, from, to;
    bool clear = false;
    bool yes = false;
    bool json = false;
    bool help = false;
    bool version = false;
};

// The option named in one of the parser's messages ("Option 'x' ..."), with
// its dashes.
std::string OptionNameIn(const std::string& message)
{
    const std::string open = cxxopts::LQUOTE;
    const std::string close = cxxopts::RQUOTE;
    const std::size_t start = message.find(open);
    const std::size_t end = start == std::string::npos ? start : message.find(close, start + open.size());
    if (end == std::string::npos)
        return Utf8ToWin1252(message);
    const std::string name = message.substr(start + open.size(), end - start - open.size());
    return Utf8ToWin1252((name.size() == 1 ? "-" : "--") + name);
}

const std::vector<std::string> kCommands = {"ports", "identify", "read", "export", "clear", "sync", "history"};

Options ParseOptions(const std::vector<std::string>& args)
{
    cxxopts::Options parser("brindor-cli");
    parser.add_options()("command", "", cxxopts::value<std::string>())("extra", "",
                                                                       cxxopts::value<std::vector<std::string>>())(
        "port", "", cxxopts::value<std::string>())("baud", "", cxxopts::value<std::string>())(
        "parity", "", cxxopts::value<std::string>())("data-bits", "", cxxopts::value<std::string>())(
        "stop-bits", "", cxxopts::value<std::string>())("o,output", "", cxxopts::value<std::string>())(
        "raw", "", cxxopts::value<std::string>())("encoding", "", cxxopts::value<std::string>())(
        "from-archive", "", cxxopts::value<std::string>())("from", "", cxxopts::value<std::string>())(
        "to", "", cxxopts::value<std::string>())("clear", "")("yes", "")("json", "")("h,help", "")("version", "");
    parser.parse_positional({"command", "extra"});

    std::vector<const char*> argv;
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    cxxopts::ParseResult parsed;
    try {
        parsed = parser.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const cxxopts::exceptions::no_such_option& error) {
        throw EUsage(UnknownOptionMessage(OptionNameIn(error.what())));
    } catch (const cxxopts::exceptions::missing_argument& error) {
        throw EUsage(MissingValueMessage(OptionNameIn(error.what())));
    } catch (const cxxopts::exceptions::option_requires_argument& error) {
        throw EUsage(MissingValueMessage(OptionNameIn(error.what())));
    } catch (const cxxopts::exceptions::gratuitous_argument_for_option& error) {
        throw EUsage(NoValueMessage(OptionNameIn(error.what())));
    } catch (const cxxopts::exceptions::exception& error) {
        throw EUsage(BadArgumentsMessage(Utf8ToWin1252(error.what())));
    }

    Options options;
    auto text = [&](const char* name, std::optional<std::string>& into) {
        if (parsed.count(name))
            into = parsed[name].as<std::string>();
    };
    options.help = parsed.count("help") > 0;
    options.version = parsed.count("version") > 0;
    if (parsed.count("command"))
        options.command = parsed["command"].as<std::string>();
    if (parsed.count("extra"))
        throw EUsage(ExtraArgumentMessage(parsed["extra"].as<std::vector<std::string>>().front()));
    text("port", options.port);
    text("baud", options.baud);
    text("parity", options.parity);
    text("data-bits", options.dataBits);
    text("stop-bits", options.stopBits);
    text("output", options.output);
    text("raw", options.raw);
    text("encoding", options.encoding);
    text("from-archive", options.fromArchive);
    text("from", options.from);
    text("to", options.to);
    options.clear = parsed.count("clear") > 0;
    options.yes = parsed.count("yes") > 0;
    options.json = parsed.count("json") > 0;
    return options;
}

// Options that only some commands take.
void CheckOptionsFit(const Options& options)
{
    const std::string& command = options.command;
    const bool export_ = command == "export";
    const bool fromArchive = options.fromArchive || options.from || options.to;
    auto refuse = [&](bool given, const char* option) {
        if (given)
            throw EUsage(OptionNotForCommandMessage(option, command));
    };
    refuse(options.output && !export_, "-o");
    refuse(options.clear && !export_, "--clear");
    refuse(options.fromArchive && !export_, "--from-archive");
    refuse(options.from && !export_, "--from");
    refuse(options.to && !export_, "--to");
    refuse(options.raw && command != "read" && command != "export", "--raw");
    refuse(options.yes && !export_ && command != "clear", "--yes");
    if (export_ && fromArchive) {
        refuse(options.clear, "--clear");
        refuse(options.raw.has_value(), "--raw");
        if (options.fromArchive && (options.from || options.to))
            throw EUsage(FromArchiveAndRangeMessage());
        if (!options.fromArchive && !(options.from && options.to))
            throw EUsage(RangeNeedsBothMessage());
    }
}

std::optional<std::int64_t> ParseId(const std::string& text)
{
    if (text.empty() || text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoll(text);
}

// "2025-03-08" or "08/03/2025".
std::optional<LocalTime> ParseDate(const std::string& text)
{
    int year = 0, month = 0, day = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &tail) != 3 &&
        std::sscanf(text.c_str(), "%2d/%2d/%4d%c", &day, &month, &year, &tail) != 3)
        return std::nullopt;
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31)
        return std::nullopt;
    return MakeLocalTime(year, month, day, 0, 0, 0);
}

// ---------------------------------------------------------------------------
// The port's settings: secours.ini, then the options
// ---------------------------------------------------------------------------

void ConfigurePort(TComPort& port, const Settings& settings, const Options& options)
{
    // The window's design values, then the settings file (whose ordinals
    // LoadSettings keeps inside their lists).
    port.Timeouts().SetReadInterval(-1);
    port.Timeouts().SetReadTotalMultiplier(1);
    port.Timeouts().SetReadTotalConstant(255);
    port.Timeouts().SetWriteTotalMultiplier(100);
    port.Timeouts().SetWriteTotalConstant(1000);
    if (!options.port) {
        // As the window does at its first start: an empty name or a COMn of
        // the original tool becomes a device that is present.
        std::vector<SerialPortInfo> present;
        EnumerateSerialPorts(present);
        port.SetPort(ResolvePortName(settings.port, present));
    }
    port.SetBaudRate(BaudRateFromOrdinal(settings.bauds).value_or(TBaudRate::brCustom));
    port.Parity().SetBits(ParityBitsFromOrdinal(settings.parity).value_or(TParityBits::prNone));
    port.SetDataBits(DataBitsFromOrdinal(settings.dataBits).value_or(TDataBits::dbFive));
    port.SetStopBits(StopBitsFromOrdinal(settings.stopBits).value_or(TStopBits::sbOneStopBit));

    if (options.port) {
        if (options.port->empty())
            throw EUsage(BadValueMessage("--port", *options.port));
        port.SetPort(*options.port);
    }
    if (options.baud) {
        // The rates of the port's list, custom rate excepted.
        const auto rate = StrToIntDef(*options.baud, -1);
        const auto at = std::find(kBaudRateValues.begin() + 1, kBaudRateValues.end(), rate);
        if (at == kBaudRateValues.end() || options.baud->find_first_not_of("0123456789") != std::string::npos)
            throw EUsage(BadValueMessage("--baud", *options.baud));
        port.SetBaudRate(static_cast<TBaudRate>(at - kBaudRateValues.begin()));
    }
    if (options.parity) {
        static const char* const names[] = {"none", "odd", "even", "mark", "space"};
        const auto at = std::find(std::begin(names), std::end(names), *options.parity);
        if (at == std::end(names))
            throw EUsage(BadValueMessage("--parity", *options.parity));
        port.Parity().SetBits(static_cast<TParityBits>(at - std::begin(names)));
    }
    if (options.dataBits) {
        const auto at = std::find(kDataBitsTexts.begin(), kDataBitsTexts.end(), *options.dataBits);
        if (at == kDataBitsTexts.end())
            throw EUsage(BadValueMessage("--data-bits", *options.dataBits));
        port.SetDataBits(static_cast<TDataBits>(at - kDataBitsTexts.begin()));
    }
    if (options.stopBits) {
        const auto at = std::find(kStopBitsTexts.begin(), kStopBitsTexts.end(), *options.stopBits);
        if (at == kStopBitsTexts.end())
            throw EUsage(BadValueMessage("--stop-bits", *options.stopBits));
        port.SetStopBits(static_cast<TStopBits>(at - kStopBitsTexts.begin()));
    }
}

// ---------------------------------------------------------------------------
// The port as the session sees it: counts what it reads, for the progress
// ---------------------------------------------------------------------------

class CountingPort final : public IReaderPort {
public:
    explicit CountingPort(TComPort& port) : m_port(port) {}

    bool Connected() const override { return m_port.Connected(); }
    void OpenPort() override { m_port.OpenPort(); }
    void ClosePort() override { m_port.ClosePort(); }
    std::int32_t WriteText(const std::string& text) override { return m_port.WriteText(text); }
    std::int32_t ReadText(std::string& dest, std::int32_t count) override
    {
        const std::int32_t read = m_port.ReadText(dest, count);
        m_bytes += static_cast<std::size_t>(std::max(read, 0));
        return read;
    }

    // What the session needs to time its reads at slow speeds, to tell a
    // changed line from the identified one and to name the port.
    std::string Name() const override { return m_port.Name(); }
    std::uint64_t Generation() const override { return m_port.Generation(); }
    double CharacterMilliseconds() const override { return m_port.CharacterMilliseconds(); }

    std::size_t BytesRead() const { return m_bytes; }

private:
    TComPort& m_port;
    std::size_t m_bytes = 0;
};

// ---------------------------------------------------------------------------
// What the operations see of the command line
// ---------------------------------------------------------------------------

class CliView final : public IMainView {
public:
    CliView(const Settings& settings, const TextOutput& text, const Environment& environment, const CountingPort& port)
        : m_settings(settings), m_text(text), m_env(environment), m_port(port)
    {
    }
    ~CliView() override { EndProgress(); }

    // Lines are written to standard output as they come (read without --json).
    void SetStreaming(bool on) { m_streaming = on; }
    void SetProgress(bool on) { m_progress = on && m_env.errIsTerminal; }

    void ShowPage(int) override {}
    void MemoClear() override
    {
        m_passages = 0;
        m_started = std::chrono::steady_clock::now();
        m_startBytes = m_port.BytesRead();
    }
    void MemoAdd(const std::string& line) override
    {
        if (LooksLikePassage(line))
            ++m_passages;
        if (m_streaming) {
            EndProgress();
            m_text.Line(m_env.out, line);
        }
    }
    void MemoDeleteLast() override {}
    bool RawCopyChecked() const override { return false; }
    bool ProxBadgesChecked() const override { return m_settings.badgeProx; }
    bool CricBadges() const override { return m_settings.badgeCric; }

    // Ctrl-C stops a readout through CancelRequested (it keeps and archives
    // what arrived); elsewhere (pauses, handshakes) KeepAlive ends the
    // operation with an exception. The progress line rides on KeepAlive,
    // called after every read and within every pause.
    bool CancelRequested() override { return InterruptRequested(); }
    void KeepAlive() override
    {
        if (InterruptRequested())
            throw EInterrupted();
        if (!m_progress)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (m_shown && now - m_lastShown < std::chrono::milliseconds(200))
            return;
        m_lastShown = now;
        const std::size_t bytes = m_port.BytesRead() - m_startBytes;
        const double seconds = std::chrono::duration<double>(now - m_started).count();
        const auto rate = seconds > 0.5 ? static_cast<long long>(static_cast<double>(bytes) / seconds) : 0LL;
        std::string line = std::to_string(m_passages) + " passage(s), " + std::to_string(bytes) + " octets";
        if (rate > 0)
            line += ", " + std::to_string(rate) + " octets/s";
        std::fputs(("\r" + m_text.Convert(line) + "\x1B[K").c_str(), m_env.err);
        std::fflush(m_env.err);
        m_shown = true;
    }

    void EndProgress()
    {
        if (!m_shown)
            return;
        std::fputs("\r\x1B[K", m_env.err);
        std::fflush(m_env.err);
        m_shown = false;
    }

private:
    // For the progress only, until the readout reports its count itself: the
    // listing's own lines are known by their text.
    static bool LooksLikePassage(const std::string& line)
    {
        if (line.empty() || line == kBeginLine || line == kEndLine || line == kListingStartLine)
            return false;
        const std::string suffix = kCountLineSuffix;
        return !(line.size() > suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0);
    }

    const Settings& m_settings;
    const TextOutput& m_text;
    const Environment& m_env;
    const CountingPort& m_port;
    bool m_streaming = false;
    bool m_progress = false;
    bool m_shown = false;
    int m_passages = 0;
    std::size_t m_startBytes = 0;
    std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point m_lastShown;
};

class CliDialogs final : public IDialogs {
public:
    CliDialogs(const TextOutput& text, const Environment& environment, bool yes)
        : m_text(text), m_env(environment), m_yes(yes)
    {
    }

    // The export's file: the -o path or the proposed name in the current
    // folder; decided by the command before the save.
    void SetSavePath(std::optional<std::string> path) { m_savePath = std::move(path); }
    bool Confirmed() const { return m_confirmed; }

    void ShowMessage(const std::string& text) override { m_text.Line(m_env.err, text); }
    void ShowError(const std::string& text) override { m_text.Line(m_env.err, "brindor-cli : " + text); }

    bool Confirm(const std::string& text) override
    {
        m_confirmed = Ask(text);
        return m_confirmed;
    }

    // --yes answers yes; a terminal is asked; anything else is a no.
    bool Ask(const std::string& question)
    {
        if (m_yes)
            return true;
        if (!m_env.inIsTerminal || InterruptRequested())
            return false;
        std::fputs(m_text.Convert(question + " [o/N] ").c_str(), m_env.err);
        std::fflush(m_env.err);
        char answer[64] = {};
        if (!std::fgets(answer, sizeof answer, m_env.in) || InterruptRequested()) {
            std::fputs("\n", m_env.err); // the question's line ends here
            return false;
        }
        std::string word = Trim(answer);
        std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
        return word == "o" || word == "oui" || word == "y" || word == "yes";
    }

    std::optional<std::string> AskSaveFile(const SaveFileRequest&) override { return m_savePath; }

private:
    const TextOutput& m_text;
    const Environment& m_env;
    bool m_yes;
    bool m_confirmed = false;
    std::optional<std::string> m_savePath;
};

// Installs the command line's dialogs and logger for the time a command runs.
class Installed {
public:
    explicit Installed(IDialogs& dialogs) : m_previousDialogs(SetDialogs(&dialogs)) {}
    ~Installed()
    {
        SetDialogs(m_previousDialogs);
        if (AppLogger == m_logger.get())
            AppLogger = nullptr;
    }
    void StartLogger()
    {
        // The frames exchanged go to the debug log in the state folder, as
        // the window's do (brindor-cli.log.txt).
        if (AppLogger)
            return;
        try {
            m_logger = std::make_unique<TLogger>();
            AppLogger = m_logger.get();
        } catch (const std::exception&) {
            // Logging is best effort.
        }
    }

private:
    IDialogs* m_previousDialogs;
    std::unique_ptr<TLogger> m_logger;
};

// ---------------------------------------------------------------------------
// The commands
// ---------------------------------------------------------------------------

class Command {
public:
    Command(const Options& options, const Environment& environment, const TextOutput& text)
        : m_options(options), m_env(environment), m_text(text), m_settings(LoadSettings()),
          m_dialogs(text, environment, options.yes), m_installed(m_dialogs), m_port(m_comPort),
          m_view(m_settings, text, environment, m_port), m_session(m_port), m_archive(ArchivePath()),
          m_ops(m_session, m_view, [this] { return LoadSiteCodes(m_cipher); })
    {
        m_hash.SetHash("THash_RipeMD256");
        m_cipher.SetHashManager(&m_hash);
        m_cipher.SetCipher("TCipher_Shark");
        m_cipher.SetMode(TCipherMode::cmCTS);
        m_cipher.SetPassPhrase(kSiteCodePassPhrase);
        m_ops.SetArchive(&m_archive, [this] { return m_comPort.Port(); });
    }

    int Run()
    {
        const std::string& command = m_options.command;
        if (command == "ports")
            return Ports();
        if (command == "history")
            return History();
        if (command == "export" && (m_options.fromArchive || m_options.from))
            return ExportFromArchive();

        ConfigurePort(m_comPort, m_settings, m_options);
        m_installed.StartLogger();
        struct ClosePort {
            TComPort& port;
            ~ClosePort() { port.ClosePort(); }
        } closeOnExit{m_comPort};
        if (command == "identify")
            return Identify();
        if (command == "read")
            return Read();
        if (command == "export")
            return Export();
        if (command == "clear")
            return Clear();
        return Sync();
    }

    // What a failure leaves to report in --json, when the readout started.
    Json PartialReadout() const
    {
        if (!m_ops.LastReadout())
            return Json();
        return ReadoutJson(*m_ops.LastReadout());
    }

private:
    int Ports()
    {
        // The same list as the window's port box, in its order.
        std::vector<SerialPortInfo> ports;
        if (const int error = EnumerateSerialPorts(ports); error != 0 && ports.empty())
            throw Exception(platform::SystemErrorText(error));
        if (m_options.json) {
            Json list = Json::array();
            for (const SerialPortInfo& port : ports)
                list.push_back(Json{{"name", port.name},
                                    {"path", port.path},
                                    {"description", Win1252ToUtf8(port.description)},
                                    {"usb", port.isUsb}});
            PrintJson(Json{{"ports", list}});
        } else {
            for (const SerialPortInfo& port : ports)
                m_text.Line(m_env.out, DescribeSerialPort(port));
        }
        return kExitOk;
    }

    int Identify()
    {
        m_session.ConnectReader();
        if (m_options.json)
            PrintJson(Json{{"port", m_comPort.Port()}, {"version", Win1252ToUtf8(m_session.ReaderVersion)}});
        else
            m_text.Line(m_env.out, m_session.ReaderVersion);
        return kExitOk;
    }

    // The site codes decide how a newer reader's badges are shown: loaded as
    // the window loads them at start-up, silently.
    void LoadSiteTable() { ShowSiteCodes(m_cipher); }

    ReadoutResult Readout(bool stream)
    {
        LoadSiteTable();
        m_view.SetStreaming(stream);
        m_view.SetProgress(true);
        // --raw keeps what arrived, also when the readout stops on an error.
        struct KeepRaw {
            Command& command;
            ~KeepRaw()
            {
                command.m_view.EndProgress();
                if (command.m_options.raw && command.m_ops.LastReadout())
                    command.SaveRaw(command.m_ops.LastReadout()->raw);
            }
        } keepRaw{*this};
        ReadoutResult result = m_ops.ReadMemory();
        if (result.stop == ReadoutStop::Cancelled || InterruptRequested())
            throw EInterrupted();
        // What stopped the readout (an unplugged adapter, a full disk) is
        // said before the listing is reported incomplete.
        if (!result.error.empty())
            m_text.Line(m_env.err, ErrorBoxText(result.error));
        return result;
    }

    void SaveRaw(const std::string& bytes) noexcept
    {
        try {
            TFileReplacement file(*m_options.raw);
            file.Write(bytes.data(), bytes.size());
            file.Commit();
        } catch (const std::system_error& error) {
            m_rawError = EFCreateError(*m_options.raw, error.code().value()).Message();
        }
    }

    int AfterRaw(int code) const
    {
        if (!m_rawError.empty())
            throw EExit(m_rawError, kExitFile);
        return code;
    }

    int Read()
    {
        const ReadoutResult result = Readout(!m_options.json);
        if (m_options.json)
            PrintJson(ReadoutJson(result));
        if (!result.IsComplete())
            m_text.Line(m_env.err, IncompleteListingMessage());
        return AfterRaw(result.IsComplete() ? kExitOk : kExitIncomplete);
    }

    // The export's target: -o or the proposed name in the current folder. An
    // existing file is replaced with --yes or when a terminal says so.
    std::string ExportTarget(const std::string& proposedName)
    {
        const std::string path = m_options.output.value_or(proposedName);
        if (platform::KindOf(path) != platform::FileKind::Missing && !m_dialogs.Ask(ReplaceQuestion(path)))
            throw EExit(FileExistsMessage(path), kExitFile);
        m_dialogs.SetSavePath(path);
        return path;
    }

    int Export()
    {
        if (m_options.clear && !m_options.yes && !m_env.inIsTerminal)
            throw EUsage(ClearNeedsYesMessage());
        // Checked before the reader is read, so a refusal costs nothing.
        const std::string path = ExportTarget(ExportFileName(Clock().Now()));

        const ReadoutResult result = Readout(false);
        m_ops.SaveExport(result.ExportLines(), Clock().Now());
        bool cleared = false;
        int code = result.IsComplete() ? kExitOk : kExitIncomplete;
        if (!result.IsComplete()) {
            m_text.Line(m_env.err, m_options.clear ? IncompleteNotClearedMessage() : IncompleteListingMessage());
        } else if (m_options.clear) {
            if (InterruptRequested())
                throw EInterrupted();
            m_ops.ClearMemory();
            cleared = m_dialogs.Confirmed();
            if (InterruptRequested())
                throw EInterrupted();
            m_text.Line(m_env.err, cleared ? ClearedMessage() : NotClearedMessage());
        }
        if (m_options.json) {
            Json json = ReadoutJson(result, false);
            json["file"] = path;
            json["cleared"] = cleared;
            PrintJson(json);
        } else {
            m_text.RawLine(m_env.out, path);
        }
        return AfterRaw(code);
    }

    int ExportFromArchive()
    {
        if (m_options.fromArchive) {
            const std::optional<std::int64_t> id = ParseId(*m_options.fromArchive);
            if (!id)
                throw EUsage(BadValueMessage("--from-archive", *m_options.fromArchive));
            const std::optional<ListingSummary> listing = m_archive.Listing(*id);
            if (!listing)
                throw EUsage(UnknownListingMessage(*id));
            const std::string path = ExportTarget(ExportFileName(listing->readAt));
            m_ops.ReexportListing(*id);
            if (m_options.json)
                PrintJson(Json{{"file", path}, {"id", *id}, {"passages", listing->passages}});
            else
                m_text.RawLine(m_env.out, path);
            return kExitOk;
        }

        const std::optional<LocalTime> from = ParseDate(*m_options.from);
        if (!from)
            throw EUsage(BadValueMessage("--from", *m_options.from));
        const std::optional<LocalTime> to = ParseDate(*m_options.to);
        if (!to)
            throw EUsage(BadValueMessage("--to", *m_options.to));
        std::vector<std::string> lines{kBeginLine, kListingStartLine};
        const std::vector<std::string> passages = m_archive.PassagesBetween(*from, *to);
        lines.insert(lines.end(), passages.begin(), passages.end());
        const std::string path = ExportTarget(ExportFileName(Clock().Now()));
        m_ops.SaveExport(lines, Clock().Now());
        if (m_options.json)
            PrintJson(Json{{"file", path}, {"passages", passages.size()}});
        else
            m_text.RawLine(m_env.out, path);
        return kExitOk;
    }

    int Clear()
    {
        if (!m_options.yes && !m_env.inIsTerminal)
            throw EUsage(ClearNeedsYesMessage());
        m_ops.ClearMemory();
        const bool cleared = m_dialogs.Confirmed();
        if (InterruptRequested())
            throw EInterrupted();
        m_text.Line(m_env.err, cleared ? ClearedMessage() : NotClearedMessage());
        if (m_options.json)
            PrintJson(Json{{"cleared", cleared}});
        return kExitOk;
    }

    int Sync()
    {
        LoadSiteTable();
        m_ops.SyncClockAndConfig();
        if (m_options.json)
            PrintJson(Json{{"port", m_comPort.Port()},
                           {"version", Win1252ToUtf8(m_session.ReaderVersion)},
                           {"clock", FormatLocalTime(Clock().Now(), "yyyy-mm-dd hh:nn:ss")},
                           {"configuration", IsNewerReader(m_session.ReaderVersion)}});
        return kExitOk;
    }

    int History()
    {
        const std::vector<ListingSummary> listings = m_archive.Listings();
        if (m_options.json) {
            Json list = Json::array();
            for (const ListingSummary& listing : listings)
                list.push_back(SummaryJson(listing));
            PrintJson(list);
        } else {
            for (const ListingSummary& listing : listings)
                m_text.Line(m_env.out, HistoryLine(listing));
        }
        return kExitOk;
    }

    Json ReadoutJson(const ReadoutResult& result, bool withLines = true) const
    {
        Json json;
        json["port"] = m_comPort.Port();
        json["version"] = Win1252ToUtf8(m_session.ReaderVersion);
        json["complete"] = result.IsComplete();
        json["passages"] = result.passages;
        json["rawBytes"] = result.raw.size();
        if (m_ops.LastListingId())
            json["archiveId"] = *m_ops.LastListingId();
        else
            json["archiveId"] = nullptr;
        if (withLines) {
            Json lines = Json::array();
            for (const std::string& line : result.lines)
                lines.push_back(Win1252ToUtf8(line));
            json["lines"] = lines;
        }
        return json;
    }

    static Json SummaryJson(const ListingSummary& listing)
    {
        return Json{{"id", listing.id},
                    {"readAt",
                     FormatLocalTime(listing.readAt, "yyyy-mm-dd") + "T" + FormatLocalTime(listing.readAt, "hh:nn:ss")},
                    {"port", listing.port},
                    {"version", Win1252ToUtf8(listing.version)},
                    {"complete", listing.complete},
                    {"passages", listing.passages},
                    {"newPassages", listing.newPassages},
                    {"rawBytes", listing.rawBytes}};
    }

    void PrintJson(const Json& json) const
    {
        m_text.RawLine(m_env.out, json.dump(2, ' ', false, Json::error_handler_t::replace));
    }

    const Options& m_options;
    const Environment& m_env;
    const TextOutput& m_text;
    Settings m_settings;
    CliDialogs m_dialogs;
    Installed m_installed;
    TComPort m_comPort;
    CountingPort m_port;
    CliView m_view;
    TReaderSession m_session;
    THashManager m_hash;
    TCipherManager m_cipher;
    TListingArchive m_archive;
    TReaderOperations m_ops;
    std::string m_rawError;
};

// Which exit code a failure gives.
int ExitCodeOf(const std::exception& error)
{
    // Whatever failed after Ctrl-C failed because of it.
    if (dynamic_cast<const EInterrupted*>(&error) || InterruptRequested())
        return kExitInterrupted;
    if (const auto* exit = dynamic_cast<const EExit*>(&error))
        return exit->Code();
    if (dynamic_cast<const EUsage*>(&error))
        return kExitUsage;
    if (dynamic_cast<const EComPort*>(&error))
        return kExitLink;
    if (dynamic_cast<const EFCreateError*>(&error) || dynamic_cast<const EFOpenError*>(&error) ||
        dynamic_cast<const EWriteError*>(&error) || dynamic_cast<const EInOutError*>(&error) ||
        dynamic_cast<const EArchiveError*>(&error))
        return kExitFile;
    const std::string message = error.what();
    if (message == kNoReaderAnswer || message == kNotAnXK40Reader || message == kEndlessReadout)
        return kExitLink;
    if (message == kClearingNotArchived)
        return kExitFile;
    return kExitFailure;
}

} // namespace

void RequestInterrupt() noexcept
{
    g_interrupted = 1;
}

bool InterruptRequested() noexcept
{
    return g_interrupted != 0;
}

void ResetInterrupt() noexcept
{
    g_interrupted = 0;
}

int RunCli(const std::vector<std::string>& args, const Environment& environment)
{
    TextOutput text(environment.localeCharset);
    Options options;
    try {
        options = ParseOptions(args);
        if (options.encoding) {
            if (*options.encoding == "utf8" || *options.encoding == "utf-8")
                text = TextOutput(TextOutput::Encoding::Utf8);
            else if (*options.encoding == "cp1252")
                text = TextOutput(TextOutput::Encoding::Cp1252);
            else
                throw EUsage(BadValueMessage("--encoding", *options.encoding));
        }
        if (options.help) {
            text.Line(environment.out, HelpText());
            return kExitOk;
        }
        if (options.version) {
            text.RawLine(environment.out, std::string("brindor-cli ") + BRINDOR_VERSION);
            return kExitOk;
        }
        if (options.command.empty())
            throw EUsage(NoCommandMessage());
        if (std::find(kCommands.begin(), kCommands.end(), options.command) == kCommands.end())
            throw EUsage(UnknownCommandMessage(options.command));
        CheckOptionsFit(options);
    } catch (const EUsage& error) {
        text.Line(environment.err, "brindor-cli : " + ErrorBoxText(error.Message()));
        text.Line(environment.err, SeeHelpMessage());
        return kExitUsage;
    }

    std::unique_ptr<Command> command;
    try {
        command = std::make_unique<Command>(options, environment, text);
        return command->Run();
    } catch (const std::exception& error) {
        const int code = ExitCodeOf(error);
        const std::string message = dynamic_cast<const Exception*>(&error)
                                        ? static_cast<const Exception&>(error).Message()
                                        : std::string(error.what());
        if (options.json && command) {
            Json json = command->PartialReadout();
            if (json.is_null())
                json = Json::object();
            json["error"] = Win1252ToUtf8(ErrorBoxText(message));
            json["exitCode"] = code;
            text.RawLine(environment.out, json.dump(2, ' ', false, Json::error_handler_t::replace));
        }
        text.Line(environment.err, "brindor-cli : " + ErrorBoxText(message));
        if (code == kExitLink)
            text.Line(environment.err, LinkHintMessage());
        if (code == kExitUsage)
            text.Line(environment.err, SeeHelpMessage());
        return code;
    }
}

} // namespace brindor::cli
