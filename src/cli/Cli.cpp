/*
 * Runs brindor-cli's reader commands. It parses the command line into Options, checks which
 * options each command accepts, and puts the serial options in place of the settings file's
 * values. It then builds a Command, which wires a terminal-facing view and dialogs into the reader
 * service and dispatches on the command's name. RunCli first hands site-archive command lines to
 * ArchiveCommands, and reports usage failures before any Command exists. Any later exception is
 * mapped to an exit code by its kind, and with --json a partial readout goes with it. Ctrl-C sets
 * a shared flag that the view polls, and ExitCodeOf treats that flag as the cause of any failure
 * that follows.
 */
#include "cli/Cli.h"

#include "archive/ListingArchive.h"
#include "base/Clock.h"
#include "base/Convert.h"
#include "base/Dialogs.h"
#include "base/Exceptions.h"
#include "base/FileReplacement.h"
#include "base/Platform.h"
#include "base/Win1252.h"
#include "cli/ArchiveCommands.h"
#include "cli/Arguments.h"
#include "cli/CliText.h"
#include "link/SerialPorts.h"
#include "log/Logger.h"
#include "service/Failures.h"
#include "service/ReaderService.h"
#include "service/SettingsFile.h"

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

// A volatile std::sig_atomic_t may be written from a signal handler. RequestInterrupt sets it,
// InterruptRequested reads it and ResetInterrupt clears it.
volatile std::sig_atomic_t g_interrupted = 0;

// ---------------------------------------------------------------------------
// Failures of the command line itself
// ---------------------------------------------------------------------------

// Ctrl-C, noticed at a read or a pause.
class EInterrupted : public Exception {
public:
    // KeepAlive, TellStop and Clear throw it. ExitCodeOf turns it into kExitInterrupted.
    EInterrupted()
        : Exception("Interrompu : le port est ferm\xE9 et la m\xE9moire du lecteur n'est pas vid\xE9"
                    "e.")
    {
    }
};

// A failure that ends the command with a given code.
class EExit : public Exception {
public:
    // ExitCodeOf returns the code as given. It is used for a refused replacement, a failed raw or
    // CSV write, and an empty or reversed period.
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
    // The optionals tell "not given" apart from "given empty". For example, `--port ""` is present
    // but empty, and SettingsWithOptions refuses it.
    std::optional<std::string> port;
    std::optional<std::string> baud, parity, dataBits, stopBits;
    std::optional<std::string> output;
    std::optional<std::string> raw;
    std::optional<std::string> encoding;
    // fromArchive, from and to make export read the local archive instead of the reader. For
    // history, from and to only filter.
    std::optional<std::string> fromArchive, from, to;
    std::optional<std::string> badge;
    bool csv = false;
    bool clear = false;
    bool yes = false;
    bool json = false;
    bool help = false;
    bool version = false;
};

// The names RunCli accepts. "history --server" never gets this far, because IsArchiveCommandLine
// claims it first.
const std::vector<std::string> kCommands = {"ports", "identify", "read", "export", "clear", "sync", "history"};

Options ParseOptions(const std::vector<std::string>& args)
{
    // Every option is declared with an empty help text, since the help comes from HelpText. The
    // numeric options are taken as strings so that SettingsWithOptions can check them and word its
    // refusals in French.
    cxxopts::Options parser("brindor-cli");
    parser.add_options()("command", "", cxxopts::value<std::string>())(
        "extra", "", cxxopts::value<std::vector<std::string>>())("port", "", cxxopts::value<std::string>())(
        "baud", "", cxxopts::value<std::string>())("parity", "", cxxopts::value<std::string>())(
        "data-bits", "", cxxopts::value<std::string>())("stop-bits", "", cxxopts::value<std::string>())(
        "o,output", "", cxxopts::value<std::string>())("raw", "", cxxopts::value<std::string>())(
        "encoding", "", cxxopts::value<std::string>())("from-archive", "", cxxopts::value<std::string>())(
        "from", "", cxxopts::value<std::string>())("to", "", cxxopts::value<std::string>())(
        "badge", "", cxxopts::value<std::string>())("csv", "")("clear", "")("yes", "")("json", "")("h,help",
                                                                                                   "")("version", "");
    // The first bare word becomes the command, and any further ones land in "extra". For example,
    // "read COM3" is refused with "COM3" named as the extra argument.
    parser.parse_positional({"command", "extra"});

    const cxxopts::ParseResult parsed = ParseArguments(parser, args);

    Options options;
    // Copies an option's value into its optional only when the option was given, so an absent
    // option stays nullopt.
    auto text = [&](const char* name, std::optional<std::string>& into) {
        if (parsed.count(name))
            into = parsed[name].as<std::string>();
    };
    // help and version are read here, but RunCli checks them before the command, so "--help" alone
    // works without a command.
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
    text("badge", options.badge);
    options.csv = parsed.count("csv") > 0;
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
    // True when export is to read the local archive rather than the reader. CheckOptionsFit also
    // relies on it to refuse --csv on a plain export.
    const bool fromArchive = options.fromArchive || options.from || options.to;
    auto refuse = [&](bool given, const char* option) {
        if (given)
            throw EUsage(OptionNotForCommandMessage(option, command));
    };
    refuse(options.output && !export_, "-o");
    refuse(options.clear && !export_, "--clear");
    refuse(options.fromArchive && !export_, "--from-archive");
    const bool history = command == "history";
    refuse(options.from && !export_ && !history, "--from");
    refuse(options.to && !export_ && !history, "--to");
    refuse(options.badge && !history, "--badge");
    refuse(options.csv && !export_, "--csv");
    // For example, "export --csv" alone is refused, because CSV is written only from archived
    // passages.
    if (export_ && options.csv && !fromArchive)
        throw EUsage(CsvNeedsArchiveMessage());
    refuse(options.raw && command != "read" && command != "export", "--raw");
    refuse(options.yes && !export_ && command != "clear", "--yes");
    // An archive export reads no reader, so --clear and --raw have nothing to act on. The export
    // needs either one listing, or a period with both ends. For example, "export --from
    // 2025-03-01" without --to gives RangeNeedsBothMessage.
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
    // Only digits are accepted, at most 18 of them, so std::stoll cannot overflow an int64. "007"
    // gives 7, while "", "-1" and "1e3" give nullopt.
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
    // Each format must fill exactly three fields. A trailing character is read by %c and makes the
    // count 4, so "2025-03-08 " is refused. For "08/03/2025", the first scan stops after year=8
    // and returns 1; the second then sets day 8, month 3 and year 2025.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &tail) != 3 &&
        std::sscanf(text.c_str(), "%2d/%2d/%4d%c", &day, &month, &year, &tail) != 3)
        return std::nullopt;
    if (year < 1900 || month < 1 || month > 12 || day < 1)
        return std::nullopt;
    // A day the month has (30 February is a typing error, not 2 March).
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 2024-02-29 passes, while 2025-02-29 and 1900-02-29 are refused. The table
    // allows 29 days for February, and the non-leap case is caught here.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kDays[month - 1] || (month == 2 && day == 29 && !leap))
        return std::nullopt;
    return MakeLocalTime(year, month, day, 0, 0, 0);
}

// ---------------------------------------------------------------------------
// The serial settings: secours.ini, then the options
// ---------------------------------------------------------------------------

// The settings file's values with the options given on the command line in
// their place, as ordinals of the port's tables: the service configures the
// port from them exactly as it does for the window.
Settings SettingsWithOptions(Settings settings, const Options& options)
{
    // Each value found becomes its index in the matching table, the form Settings stores. An
    // option that is absent leaves the settings file's value as it is.
    if (options.port && options.port->empty())
        throw EUsage(BadValueMessage("--port", *options.port));
    if (options.baud) {
        // The rates of the port's list, custom rate excepted.
        const auto rate = StrToIntDef(*options.baud, -1);
        // The search starts at index 1, so a rate equal to entry 0 is never matched. For example,
        // "--baud 9600" stores the index of 9600 in kBaudRateValues.
        const auto at = std::find(kBaudRateValues.begin() + 1, kBaudRateValues.end(), rate);
        // The digits-only check also refuses texts such as "+9600" or "9600 ", even when they
        // would convert to a listed rate.
        if (at == kBaudRateValues.end() || options.baud->find_first_not_of("0123456789") != std::string::npos)
            throw EUsage(BadValueMessage("--baud", *options.baud));
        settings.bauds = static_cast<std::int32_t>(at - kBaudRateValues.begin());
    }
    if (options.parity) {
        static const char* const names[] = {"none", "odd", "even", "mark", "space"};
        const auto at = std::find(std::begin(names), std::end(names), *options.parity);
        if (at == std::end(names))
            throw EUsage(BadValueMessage("--parity", *options.parity));
        // The parity ordinal follows the order of names: none=0, odd=1, even=2, mark=3, space=4.
        settings.parity = static_cast<std::int32_t>(at - std::begin(names));
    }
    if (options.dataBits) {
        const auto at = std::find(kDataBitsTexts.begin(), kDataBitsTexts.end(), *options.dataBits);
        if (at == kDataBitsTexts.end())
            throw EUsage(BadValueMessage("--data-bits", *options.dataBits));
        settings.dataBits = static_cast<std::int32_t>(at - kDataBitsTexts.begin());
    }
    if (options.stopBits) {
        const auto at = std::find(kStopBitsTexts.begin(), kStopBitsTexts.end(), *options.stopBits);
        if (at == kStopBitsTexts.end())
            throw EUsage(BadValueMessage("--stop-bits", *options.stopBits));
        settings.stopBits = static_cast<std::int32_t>(at - kStopBitsTexts.begin());
    }
    // Asked for explicitly, and impossible: said, not quietly changed.
    if (settings.stopBits == 1 && settings.dataBits != 0 && options.stopBits)
        throw EUsage(kOneAndAHalfStopBitsNeedFiveDataBits);
    // A refused stop-bits/data-bits pair is checked only when --stop-bits was given. The same pair
    // coming from the settings file alone passes through.
    return settings;
}

// ---------------------------------------------------------------------------
// What the operations see of the command line
// ---------------------------------------------------------------------------

class CliView final : public IMainView {
public:
    // It keeps references to the settings, text and environment, so its owner must outlive it. In
    // Command, m_settings is declared before m_view.
    CliView(const Settings& settings, const TextOutput& text, const Environment& environment)
        : m_settings(settings), m_text(text), m_env(environment)
    {
    }
    // Clears a progress line left on screen, so the terminal is not left with a half-written
    // status line.
    ~CliView() override { EndProgress(); }

    // Lines are written to standard output as they come (read without --json).
    void SetStreaming(bool on) { m_streaming = on; }
    // Progress is drawn only when stderr is a terminal, so redirected error output never receives
    // "\r" or escape sequences.
    void SetProgress(bool on) { m_progress = on && m_env.errIsTerminal; }

    void ShowPage(int) override {}
    void MemoClear() override {}
    void MemoAdd(const std::string& line) override
    {
        if (m_streaming) {
            // The progress line on stderr is erased before a listing line goes to stdout, since
            // both may share one terminal.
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
    // operation with an exception.
    bool CancelRequested() override { return InterruptRequested(); }
    // Called during pauses and handshakes, where there is nothing partial to keep. Throwing here
    // ends the operation, and ExitCodeOf maps it to kExitInterrupted.
    void KeepAlive() override
    {
        if (InterruptRequested())
            throw EInterrupted();
    }

    // The readout's own progress, as the window shows it.
    void ShowProgress(const ReadoutProgress& progress) override
    {
        if (!m_progress)
            return;
        if (progress.finished) {
            EndProgress();
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        // Redraws at most once every 200 ms after the first draw, to spare the terminal while
        // bytes stream in.
        if (m_shown && now - m_lastShown < std::chrono::milliseconds(200))
            return;
        m_lastShown = now;
        const double seconds = std::chrono::duration<double>(progress.elapsed).count();
        // No rate is shown for the first half second, when a tiny elapsed time would inflate it.
        // For example, 12000 bytes over 4 s shows 3000 octets/s.
        const auto rate = seconds > 0.5 ? static_cast<long long>(static_cast<double>(progress.bytes) / seconds) : 0LL;
        std::string line = "Lecteur V" + progress.version + " : " + std::to_string(progress.passages) +
                           " passage(s), " + std::to_string(progress.bytes) + " octets";
        if (rate > 0)
            line += ", " + std::to_string(rate) + " octets/s";
        // "\r" goes back to the start of the line, and "\x1B[K" erases the rest of it, so a
        // shorter status leaves nothing of the longer one before it.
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
    const Settings& m_settings;
    const TextOutput& m_text;
    const Environment& m_env;
    bool m_streaming = false;
    bool m_progress = false;
    bool m_shown = false;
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

    // Messages go to stderr, which keeps stdout for results and JSON.
    void ShowMessage(const std::string& text) override { m_text.Line(m_env.err, text); }
    void ShowError(const std::string& text) override { m_text.Line(m_env.err, "brindor-cli : " + text); }

    // The clearing's question: asked only when the command may clear
    // (export --clear, clear); otherwise the answer is no.
    void SetClearingAllowed(bool allowed) { m_clearingAllowed = allowed; }
    // Without SetClearingAllowed(true) the answer is no without asking. Once allowed, the question
    // goes through Ask, so --yes answers it.
    bool Confirm(const std::string& text) override { return m_clearingAllowed && Ask(text); }

    // --yes answers yes; a terminal is asked; anything else is a no.
    bool Ask(const std::string& question)
    {
        if (m_yes)
            return true;
        // Without a terminal on stdin, and with no --yes, nothing is asked and the answer is no.
        // This is why Export and Clear refuse --clear without --yes when there is no terminal.
        if (!m_env.inIsTerminal || InterruptRequested())
            return false;
        std::fputs(m_text.Convert(question + " [o/N] ").c_str(), m_env.err);
        std::fflush(m_env.err);
        char answer[64] = {};
        // End of input or Ctrl-C counts as no. An empty line also ends as no, because only the
        // listed words are accepted.
        if (!std::fgets(answer, sizeof answer, m_env.in) || InterruptRequested()) {
            std::fputs("\n", m_env.err); // the question's line ends here
            return false;
        }
        // The answer is trimmed and lowercased, so " OUI\n" is a yes.
        std::string word = Trim(answer);
        std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
        return word == "o" || word == "oui" || word == "y" || word == "yes";
    }

    // The request is not looked at. The answer is whatever path ExportTarget set, or nullopt if
    // none was set.
    std::optional<std::string> AskSaveFile(const SaveFileRequest&) override { return m_savePath; }

private:
    const TextOutput& m_text;
    const Environment& m_env;
    bool m_yes;
    bool m_clearingAllowed = false;
    std::optional<std::string> m_savePath;
};

// Installs the command line's dialogs and logger for the time a command runs.
class Installed {
public:
    // Installs these dialogs and remembers the ones they replace, which the destructor puts back.
    explicit Installed(IDialogs& dialogs) : m_previousDialogs(SetDialogs(&dialogs)) {}
    ~Installed()
    {
        SetDialogs(m_previousDialogs);
        // AppLogger is cleared only if it still points to this logger, which is about to be
        // destroyed with m_logger. A logger installed by someone else is left alone.
        if (AppLogger == m_logger.get())
            AppLogger = nullptr;
    }
    void StartLogger()
    {
        // The frames exchanged go to the debug log in the state folder, as
        // the window's do (brindor-cli.log.txt).
        if (AppLogger)
            return;
        // If the logger cannot be created, AppLogger stays null and the command runs without frame
        // logging. Only std::exception is caught.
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
    // Members are built in declaration order. m_settings comes first, because m_view refers to it;
    // the dialogs are installed before m_service is built; and they are removed only after
    // m_service is destroyed. SettingsWithOptions may throw EUsage here, and RunCli then has no
    // Command, so it has no port name and no JSON to report.
    Command(const Options& options, const Environment& environment, const TextOutput& text)
        : m_options(options), m_env(environment), m_text(text),
          m_settings(SettingsWithOptions(LoadSettings(), options)), m_dialogs(text, environment, options.yes),
          m_installed(m_dialogs), m_view(m_settings, text, environment), m_service(m_view, ArchivePath())
    {
    }

    int Run()
    {
        const std::string& command = m_options.command;
        // ports, history and archive exports never touch the serial port, so they return before
        // settings are applied, before logging starts and before the close guard exists.
        if (command == "ports")
            return Ports();
        if (command == "history")
            return History();
        // CheckOptionsFit has already made sure that --from on export comes with --to.
        if (command == "export" && (m_options.fromArchive || m_options.from))
            return ExportFromArchive();

        m_service.ApplySettings(m_settings);
        // A port named on the command line is used as it is written.
        if (m_options.port)
            m_service.Port().SetPort(*m_options.port);
        m_installed.StartLogger();
        // Closes the port on every way out of Run, an exception included, once a reader command
        // has started.
        struct ClosePort {
            TComPort& port;
            ~ClosePort() { port.ClosePort(); }
        } closeOnExit{m_service.Port()};
        if (command == "identify")
            return Identify();
        if (command == "read")
            return Read();
        if (command == "export")
            return Export();
        if (command == "clear")
            return Clear();
        // kCommands has already been checked, so "sync" is the only command left here.
        return Sync();
    }

    // What a failure leaves to report in --json, when the readout started.
    Json PartialReadout() const
    {
        // Operations() is not const, hence the const_cast. A null Json means no readout began, and
        // RunCli then reports an object holding only the error.
        const TReaderOperations& ops = const_cast<TReaderService&>(m_service).Operations();
        if (!ops.LastReadout())
            return Json();
        return ReadoutJson(*ops.LastReadout());
    }

    const std::string& PortName() const { return m_service.Port().Port(); }

private:
    TReaderOperations& Ops() { return m_service.Operations(); }

    int Ports()
    {
        // The same list as the window's port box, in its order.
        std::vector<SerialPortInfo> ports;
        // An enumeration error is fatal only when nothing was found. A partial list is shown even
        // though an error occurred.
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
        const std::string version = m_service.Identify();
        if (m_options.json)
            PrintJson(Json{{"port", PortName()}, {"version", Win1252ToUtf8(version)}});
        else
            m_text.Line(m_env.out, version);
        return kExitOk;
    }

    // Everything that shows or keeps a readout: the site codes decide how a
    // newer reader's badges are shown (loaded silently, as the window does
    // at start-up); the progress comes from the readout; --raw keeps what
    // arrived, also when the readout stopped on an error.
    template <typename Operation> auto WithReadout(bool stream, Operation operation) -> decltype(operation())
    {
        // The site-code table must be loaded before the readout, so that the badges of newer
        // readers are shown correctly.
        m_service.LoadSiteCodeTable();
        m_view.SetStreaming(stream);
        m_view.SetProgress(true);
        // The guard runs whether the operation returns or throws, so --raw keeps the bytes of a
        // readout that failed. SaveRaw cannot throw from here, and its failure waits in
        // m_rawError.
        struct KeepRaw {
            Command& command;
            ~KeepRaw()
            {
                command.m_view.EndProgress();
                if (command.m_options.raw && command.Ops().LastReadout())
                    command.SaveRaw(command.Ops().LastReadout()->raw);
            }
        } keepRaw{*this};
        return operation();
    }

    // After a readout: Ctrl-C wins; what stopped it (an unplugged adapter, a
    // full disk) is said before the listing is reported incomplete.
    void TellStop(const ReadoutResult& result)
    {
        // The raw file has already been written by WithReadout's guard at this point, so
        // interrupting keeps what arrived.
        if (result.stop == ReadoutStop::Cancelled || InterruptRequested())
            throw EInterrupted();
        if (!result.error.empty())
            m_text.Line(m_env.err, ErrorBoxText(result.error));
    }

    // Any std::system_error is caught here, and its message is built now but thrown only when
    // AfterRaw runs.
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
        // A raw-file failure overrides the readout's code. For example, an incomplete listing
        // whose raw file cannot be written exits with kExitFile, not kExitIncomplete.
        if (!m_rawError.empty())
            throw EExit(m_rawError, kExitFile);
        return code;
    }

    int Read()
    {
        // Lines are streamed as they arrive unless --json is given, in which case they are
        // included in the JSON instead.
        const ReadoutResult& result =
            WithReadout(!m_options.json, [&]() -> const ReadoutResult& { return m_service.ReadMemory(); });
        TellStop(result);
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
        // Anything already at the path, not only a regular file, needs a yes. With no terminal and
        // no --yes, the command ends with kExitFile before anything else is done.
        if (platform::KindOf(path) != platform::FileKind::Missing && !m_dialogs.Ask(ReplaceQuestion(path)))
            throw EExit(FileExistsMessage(path), kExitFile);
        // This path is what CliDialogs::AskSaveFile will return when the save asks for a file.
        m_dialogs.SetSavePath(path);
        return path;
    }

    int Export()
    {
        // Clearing needs a yes from somewhere, either --yes or a terminal. Without both, this is
        // refused before the reader is touched.
        if (m_options.clear && !m_options.yes && !m_env.inIsTerminal)
            throw EUsage(ClearNeedsYesMessage());
        // Checked before the reader is read, so a refusal costs nothing.
        const std::string path = ExportTarget(ExportFileName(Clock().Now()));
        m_dialogs.SetClearingAllowed(m_options.clear);
        // The same export as the window's: the listing, the file, and the
        // clearing only after a complete archived listing read again.
        const ExportResult outcome = WithReadout(false, [&] { return m_service.ExportPassages(); });
        const ReadoutResult& result = *Ops().LastReadout();
        TellStop(result);
        const bool cleared = outcome.clearing.outcome == ClearingOutcome::Cleared;
        // The note is given only for a complete listing. An incomplete one is not expected to be
        // cleared.
        if (m_options.clear && !cleared && result.IsComplete())
            m_text.Line(m_env.err, NotClearedMessage());
        if (m_options.json) {
            // Lines are left out because they went to the file, and the JSON gains the file's path
            // and whether the reader was cleared.
            Json json = ReadoutJson(result, false);
            json["file"] = path;
            json["cleared"] = cleared;
            PrintJson(json);
        } else {
            m_text.RawLine(m_env.out, path);
        }
        return AfterRaw(result.IsComplete() ? kExitOk : kExitIncomplete);
    }

    int ExportFromArchive()
    {
        // A listing's number must be all digits and must exist in the archive; otherwise it is a
        // usage error.
        TListingArchive& archive = *m_service.Archive();
        if (m_options.fromArchive) {
            const std::optional<std::int64_t> id = ParseId(*m_options.fromArchive);
            if (!id)
                throw EUsage(BadValueMessage("--from-archive", *m_options.fromArchive));
            const std::optional<ListingSummary> listing = archive.Listing(*id);
            if (!listing)
                throw EUsage(UnknownListingMessage(*id));
            if (m_options.csv)
                return ExportCsv(archive.PassagesOfListings({*id}), "passages-" + std::to_string(*id) + ".csv");
            const std::string path = ExportTarget(ExportFileName(listing->readAt));
            // The target path is already set in the dialogs, so the re-export's save uses it.
            m_service.ReexportListing(*id);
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
        // An empty or reversed period writes no file: refused before the
        // file is chosen.
        PeriodPassages period;
        try {
            period = archive.PassagesOfPeriod(*from, *to);
        } catch (const EArchivePeriodError& error) {
            throw EExit(error.Message(), kExitEmptyPeriod);
        }
        // The CSV takes the passages of the days from PassagesOfDays, and the rejected lines of
        // the period are not reported. For example, 2025-03-01 to 2025-03-08 proposes
        // "passages-20250301-20250308.csv".
        if (m_options.csv)
            return ExportCsv(archive.PassagesOfDays(*from, *to), "passages-" + FormatLocalTime(*from, "yyyymmdd") +
                                                                     "-" + FormatLocalTime(*to, "yyyymmdd") + ".csv");
        // Lines that are not passages stay out of the file, each told.
        for (const RejectedPassageLine& rejected : period.rejected)
            m_text.Line(m_env.err, RejectedLineMessage(rejected.listing, rejected.text));
        // The file starts with kBeginLine and kListingStartLine, followed by the period's passages
        // in the order returned.
        std::vector<std::string> lines{kBeginLine, kListingStartLine};
        lines.insert(lines.end(), period.passages.begin(), period.passages.end());
        const std::string path = ExportTarget(ExportFileName(Clock().Now()));
        // Noted against every listing of the period.
        ListingFilter days;
        days.from = *from;
        days.to = *to;
        std::vector<std::int64_t> ids;
        // The ids of the listings read on the period's days, the same filter history --from/--to
        // uses.
        for (const ListingSummary& listing : archive.FindListings(days))
            ids.push_back(listing.id);
        Ops().SaveExport(lines, Clock().Now(), true, ids);
        if (m_options.json) {
            Json rejected = Json::array();
            for (const RejectedPassageLine& line : period.rejected)
                rejected.push_back(Json{{"id", line.listing}, {"text", Win1252ToUtf8(line.text)}});
            PrintJson(Json{{"file", path}, {"passages", period.passages.size()}, {"rejected", rejected}});
        } else {
            m_text.RawLine(m_env.out, path);
        }
        return kExitOk;
    }

    int Clear()
    {
        // The same rule as export --clear: a yes must come from --yes or a terminal.
        if (!m_options.yes && !m_env.inIsTerminal)
            throw EUsage(ClearNeedsYesMessage());
        m_dialogs.SetClearingAllowed(true);
        // Read and archived first, cleared only once it is whole and stored.
        const ClearingResult outcome = WithReadout(false, [&] { return m_service.ClearMemory(); });
        // Ctrl-C during the readout is reported as an interruption rather than as a clearing that
        // did not happen.
        if (InterruptRequested())
            throw EInterrupted();
        const bool cleared = outcome.outcome == ClearingOutcome::Cleared;
        if (!cleared)
            m_text.Line(m_env.err, NotClearedMessage());
        if (m_options.json)
            PrintJson(Json{{"cleared", cleared}, {"passages", outcome.passages}});
        // Ends with kExitOk even when the reader was not cleared. The refusal is told on stderr
        // and in the JSON's "cleared".
        return kExitOk;
    }

    int Sync()
    {
        // Loads the site codes first, as the readouts do, before the clock and configuration are
        // synchronised.
        m_service.LoadSiteCodeTable();
        m_service.SyncClockAndConfig();
        if (m_options.json)
            PrintJson(Json{{"port", PortName()},
                           {"version", Win1252ToUtf8(m_service.ReaderVersion())},
                           {"clock", FormatLocalTime(Clock().Now(), "yyyy-mm-dd hh:nn:ss")},
                           {"configuration", IsNewerReader(m_service.ReaderVersion())}});
        return kExitOk;
    }

    int History()
    {
        ListingFilter filter;
        // The date is parsed straight into the filter. nullopt makes the test true and gives the
        // usage error, and an absent option leaves that end of the filter open.
        if (m_options.from && !(filter.from = ParseDate(*m_options.from)))
            throw EUsage(BadValueMessage("--from", *m_options.from));
        if (m_options.to && !(filter.to = ParseDate(*m_options.to)))
            throw EUsage(BadValueMessage("--to", *m_options.to));
        if (m_options.badge)
            return BadgeHistory(filter);
        const std::vector<ListingSummary> listings = m_service.Archive()->FindListings(filter);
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

    // The passages of a badge across the archive ("N", or "N*" for the
    // numbers starting with N), in the order read; --from/--to keep those of
    // the listings read on those days.
    int BadgeHistory(const ListingFilter& filter)
    {
        std::string badge = *m_options.badge;
        // "12*" searches the numbers starting with "12", while "12" searches that badge alone. "*"
        // or an empty value leaves no badge and is refused.
        const bool prefix = !badge.empty() && badge.back() == '*';
        if (prefix)
            badge.pop_back();
        if (badge.empty())
            throw EUsage(BadValueMessage("--badge", *m_options.badge));
        std::vector<ArchivedPassage> found = m_service.Archive()->FindBadge(badge, prefix);
        if (filter.from || filter.to) {
            // Days are compared as zero-padded "yyyy-mm-dd" strings, which sort like dates. A
            // missing --from gives "", below every day. A missing --to gives "9999", above any day
            // of a year before 9999.
            const std::string first = filter.from ? FormatLocalTime(*filter.from, "yyyy-mm-dd") : "";
            const std::string last = filter.to ? FormatLocalTime(*filter.to, "yyyy-mm-dd") : "9999";
            found.erase(std::remove_if(found.begin(), found.end(),
                                       [&](const ArchivedPassage& passage) {
                                           const std::string day = FormatLocalTime(passage.readAt, "yyyy-mm-dd");
                                           return day < first || day > last;
                                       }),
                        found.end());
        }
        if (m_options.json) {
            Json list = Json::array();
            for (const ArchivedPassage& passage : found) {
                const PassageFields fields = FieldsOf(passage);
                list.push_back(Json{
                    {"id", passage.listing},
                    {"version", Win1252ToUtf8(passage.version)},
                    {"date", fields.date},
                    {"time", fields.time},
                    {"badge", Win1252ToUtf8(fields.badge)},
                    {"badgeType", fields.badgeType.empty() ? Json(nullptr) : Json(Win1252ToUtf8(fields.badgeType))}});
            }
            PrintJson(list);
        } else {
            for (const ArchivedPassage& passage : found)
                m_text.Line(m_env.out, BadgeLine(passage));
        }
        return kExitOk;
    }

    // export --csv: the passages of a listing or of a period as CSV.
    int ExportCsv(const std::vector<ArchivedPassage>& passages, const std::string& name)
    {
        const std::string path = ExportTarget(name);
        // The target is chosen, and any replacement confirmed, before the CSV is built. A write
        // failure ends with kExitFile and names the path.
        const std::string csv = PassagesCsv(passages);
        try {
            TFileReplacement file(path);
            file.Write(csv.data(), csv.size());
            file.Commit();
        } catch (const std::system_error& error) {
            throw EExit(EFCreateError(path, error.code().value()).Message(), kExitFile);
        }
        if (m_options.json)
            PrintJson(Json{{"file", path}, {"passages", passages.size()}});
        else
            m_text.RawLine(m_env.out, path);
        return kExitOk;
    }

    // withLines is false for export, whose lines went to the file. archiveId is null when the
    // readout was not stored, and incompleteReason appears only for an incomplete readout.
    Json ReadoutJson(const ReadoutResult& result, bool withLines = true) const
    {
        TReaderService& service = const_cast<TReaderService&>(m_service);
        Json json;
        json["port"] = PortName();
        json["version"] = Win1252ToUtf8(service.ReaderVersion());
        json["complete"] = result.IsComplete();
        json["passages"] = result.passages;
        json["rawBytes"] = result.raw.size();
        if (service.Operations().LastListingId())
            json["archiveId"] = *service.Operations().LastListingId();
        else
            json["archiveId"] = nullptr;
        if (!result.IsComplete())
            json["incompleteReason"] = Win1252ToUtf8(result.IncompleteReason());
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
        // listing.clearing is used as an index into these three names, so its values must be 0, 1
        // and 2 in this order.
        static const char* const clearing[] = {"not-asked", "confirmed", "not-confirmed"};
        Json files = Json::array();
        for (const ExportedFile& file : listing.exportFiles)
            files.push_back(Json{{"path", Win1252ToUtf8(file.path)}, {"writtenAt", IsoTime(file.writtenAt)}});
        return Json{{"id", listing.id},
                    {"readAt",
                     FormatLocalTime(listing.readAt, "yyyy-mm-dd") + "T" + FormatLocalTime(listing.readAt, "hh:nn:ss")},
                    {"port", listing.port},
                    {"version", Win1252ToUtf8(listing.version)},
                    {"complete", listing.complete},
                    // null: complete, or stored before the archive kept why
                    {"incompleteReason",
                     listing.incompleteReason ? Json(Win1252ToUtf8(*listing.incompleteReason)) : Json(nullptr)},
                    {"passages", listing.passages},
                    {"newPassages", listing.newPassages},
                    {"rawBytes", listing.rawBytes},
                    {"clearing", clearing[static_cast<int>(listing.clearing)]},
                    {"exportFiles", files}};
    }

    static std::string IsoTime(const LocalTime& time)
    {
        return FormatLocalTime(time, "yyyy-mm-dd") + "T" + FormatLocalTime(time, "hh:nn:ss");
    }

    void PrintJson(const Json& json) const
    {
        // Indented by two spaces, with non-ASCII written as it is. Invalid UTF-8 is replaced
        // instead of throwing, so a stray Windows-1252 byte cannot stop the output.
        m_text.RawLine(m_env.out, json.dump(2, ' ', false, Json::error_handler_t::replace));
    }

    const Options& m_options;
    const Environment& m_env;
    const TextOutput& m_text;
    // A copy owned by the command. m_view and the service read it through a reference.
    Settings m_settings;
    CliDialogs m_dialogs;
    Installed m_installed;
    CliView m_view;
    TReaderService m_service;
    std::string m_rawError;
};

// Which exit code a failure gives: from its kind, never from its text.
int ExitCodeOf(const std::exception& error, const std::string& portName)
{
    // Whatever failed after Ctrl-C failed because of it.
    if (dynamic_cast<const EInterrupted*>(&error) || InterruptRequested())
        return kExitInterrupted;
    if (const auto* exit = dynamic_cast<const EExit*>(&error))
        return exit->Code();
    if (dynamic_cast<const EUsage*>(&error))
        return kExitUsage;
    // Failures that are neither interruptions, EExit nor EUsage are classed by KindOf, which also
    // sees the port's name. SiteCodes and Other fall through to kExitFailure.
    switch (KindOf(error, portName)) {
    case FailureKind::NoReader:
    case FailureKind::NotAnXK40:
    case FailureKind::LineNeverQuiet:
    case FailureKind::LinkLost:
    case FailureKind::PortMissing:
    case FailureKind::PortBusy:
    case FailureKind::PortRefused:
    case FailureKind::NoPortChosen:
    case FailureKind::NotASerialPort:
    case FailureKind::PortSetting:
    case FailureKind::Port:
    case FailureKind::SyncUnanswered:
    case FailureKind::ChallengeGarbled:
        return kExitLink;
    case FailureKind::ClearingRefused:
        return kExitIncomplete;
    case FailureKind::ClearingUnconfirmed:
        return kExitUnconfirmed;
    case FailureKind::File:
    case FailureKind::Archive:
        return kExitFile;
    case FailureKind::SiteCodes:
    case FailureKind::Other:
        break;
    }
    return kExitFailure;
}

} // namespace

// The only change the handler-safe flag needs. InterruptRequested reads it, and ResetInterrupt
// puts it back to 0 between runs.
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
    // The site's shared archive (archive ..., history --server) has its own
    // options: cli/ArchiveCommands.h.
    if (IsArchiveCommandLine(args))
        return RunArchiveCommand(args, environment);
    // Output starts in the locale's charset, and --encoding replaces it before anything is
    // written.
    TextOutput text(environment.localeCharset);
    // Declared outside the try, so the later catch can still see --json.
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
        // Help and version are answered before the command is checked, so "--help" works without a
        // command, and with an unknown one.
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

    // Declared outside the try, so the catch can still reach the port's name and the partial
    // readout. If the constructor throws, the pointer stays null.
    std::unique_ptr<Command> command;
    try {
        command = std::make_unique<Command>(options, environment, text);
        return command->Run();
    } catch (const std::exception& error) {
        const std::string portName = command ? command->PortName() : std::string();
        const int code = ExitCodeOf(error, portName);
        // The French explanation first, naming the port or the file.
        const std::string message = FailureLineText(error, portName);
        // JSON on stdout needs a Command. For example, with --json, a bad --baud fails while the
        // Command is built and reports only on stderr.
        if (options.json && command) {
            Json json = command->PartialReadout();
            if (json.is_null())
                json = Json::object();
            json["error"] = Win1252ToUtf8(message);
            json["exitCode"] = code;
            text.RawLine(environment.out, json.dump(2, ' ', false, Json::error_handler_t::replace));
        }
        text.Line(environment.err, "brindor-cli : " + message);
        // The general link hint is added only when no specific explanation exists and the link was
        // not lost mid-way.
        if (code == kExitLink && ExplainFailure(error, portName).empty() &&
            KindOf(error, portName) != FailureKind::LinkLost)
            text.Line(environment.err, LinkHintMessage());
        // Usage failures found once the command runs, such as a bad --from for history, also point
        // to the help.
        if (code == kExitUsage)
            text.Line(environment.err, SeeHelpMessage());
        return code;
    }
}

} // namespace brindor::cli
