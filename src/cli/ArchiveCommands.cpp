/*
 * Runs the "archive" subcommands (init-server, push, export) and the server "history" of
 * brindor-cli. RunArchiveCommand first parses the arguments with cxxopts, after WithServerValues
 * has turned a bare "--server" into "--server=". It then picks the output encoding, answers
 * --help, and lets CheckFit refuse bad option mixes, all before any server is contacted.
 * ArchiveCommand::Run then resolves and connects the server with a task matching the subcommand
 * and dispatches to one handler. Results go to stdout as JSON with --json, otherwise as French
 * text; each failure is mapped to an exit code and reported on stderr, and also as JSON on stdout
 * with --json.
 */
#include "cli/ArchiveCommands.h"

#include "archive/ListingArchive.h"
#include "base/Clock.h"
#include "base/Dialogs.h"
#include "base/Exceptions.h"
#include "base/Win1252.h"
#include "cli/Arguments.h"
#include "cli/CliText.h"
#include "operations/ExportFiles.h"
#include "operations/ReaderOperations.h"
#include "sitearchive/ServerArchive.h"
#include "sitearchive/SiteConfig.h"

#include <cxxopts.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

namespace brindor::cli {

namespace {

using Json = nlohmann::ordered_json;

// Message literals in this file are written in UTF-8, while every text in the core is a
// Windows-1252 byte string, so each one passes through here.
std::string Fr(const char* utf8)
{
    return Utf8ToWin1252(utf8);
}

// A failure that ends the command with a given code.
class EExit : public Exception {
public:
    // Caught by RunArchiveCommand, which returns Code() as the process exit code instead of a code
    // chosen by the exception's type.
    EExit(std::string message, int code) : Exception(std::move(message)), m_code(code) {}
    int Code() const { return m_code; }

private:
    int m_code;
};

// The optionals tell an absent option from an empty one: "--server=" gives an empty server string,
// which still counts as given.
struct ArchiveOptions {
    std::string command;    // "archive" or "history"
    std::string subcommand; // of "archive"
    std::optional<std::string> server;
    std::optional<std::string> output, from, to, encoding;
    bool yes = false;
    bool json = false;
    bool help = false;
};

// The options of the other commands that take a value, so that their value
// is not taken for the command.
const std::set<std::string> kValueOptions = {"--port", "--baud",   "--parity", "--data-bits", "--stop-bits",
                                             "-o",     "--output", "--raw",    "--encoding",  "--from-archive",
                                             "--from", "--to"};

bool IsServerOption(const std::string& arg)
{
    // The rfind(..., 0) == 0 test is a prefix check, so both "--server" and "--server=name" match.
    return arg == "--server" || arg.rfind("--server=", 0) == 0;
}

// "--server" alone (last, or before another option) means brindor.conf's
// server: it becomes "--server=".
std::vector<std::string> WithServerValues(const std::vector<std::string>& args)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Index 0 is left alone, as IsArchiveCommandLine also starts at 1. Example: {"prog",
        // "history", "--server", "--json"} becomes {"prog", "history", "--server=", "--json"},
        // whereas "--server db" stays as it is and db becomes the value.
        if (i > 0 && args[i] == "--server" && (i + 1 == args.size() || args[i + 1].rfind("-", 0) == 0))
            out.push_back("--server=");
        else
            out.push_back(args[i]);
    }
    return out;
}

ArchiveOptions Parse(const std::vector<std::string>& given)
{
    const std::vector<std::string> args = WithServerValues(given);
    cxxopts::Options parser("brindor-cli");
    parser.add_options()("command", "", cxxopts::value<std::string>())("subcommand", "", cxxopts::value<std::string>())(
        "extra", "", cxxopts::value<std::vector<std::string>>())("server", "", cxxopts::value<std::string>())(
        "o,output", "", cxxopts::value<std::string>())("from", "", cxxopts::value<std::string>())(
        "to", "", cxxopts::value<std::string>())("encoding", "",
                                                 cxxopts::value<std::string>())("yes", "")("json", "")("h,help", "");
    // A third positional word lands in "extra" and is refused below with the first such word, so
    // "archive push now" fails on "now".
    parser.parse_positional({"command", "subcommand", "extra"});
    const cxxopts::ParseResult parsed = ParseArguments(parser, args);
    ArchiveOptions options;
    // Copies an option only when it was given, so an absent option stays nullopt.
    auto text = [&](const char* name, std::optional<std::string>& into) {
        if (parsed.count(name))
            into = parsed[name].as<std::string>();
    };
    if (parsed.count("command"))
        options.command = parsed["command"].as<std::string>();
    if (parsed.count("subcommand"))
        options.subcommand = parsed["subcommand"].as<std::string>();
    if (parsed.count("extra"))
        throw EUsage(ExtraArgumentMessage(parsed["extra"].as<std::vector<std::string>>().front()));
    text("server", options.server);
    text("output", options.output);
    text("from", options.from);
    text("to", options.to);
    text("encoding", options.encoding);
    options.yes = parsed.count("yes") > 0;
    options.json = parsed.count("json") > 0;
    options.help = parsed.count("help") > 0;
    return options;
}

// Any command other than "history" is checked as "archive". Subcommand errors are reported before
// option errors, so "archive foo -o x" fails as an unknown command. Only --server, --json and
// --encoding are accepted by every command; "history --yes" fails with
// OptionNotForCommandMessage("--yes", "history").
void CheckFit(const ArchiveOptions& options)
{
    if (options.command == "history") {
        if (!options.subcommand.empty())
            throw EUsage(ExtraArgumentMessage(options.subcommand));
    } else if (options.subcommand.empty()) {
        throw EUsage(Fr("Indiquez ce que fait archive : init-server, push ou export"));
    } else if (options.subcommand != "init-server" && options.subcommand != "push" && options.subcommand != "export") {
        throw EUsage(UnknownCommandMessage("archive " + options.subcommand));
    }
    const std::string name = options.command == "history" ? "history" : "archive " + options.subcommand;
    const bool export_ = options.subcommand == "export";
    auto refuse = [&](bool given, const char* option) {
        if (given)
            throw EUsage(OptionNotForCommandMessage(option, name));
    };
    refuse(options.output && !export_, "-o");
    refuse(options.from && !export_, "--from");
    refuse(options.to && !export_, "--to");
    refuse(options.yes && !export_, "--yes");
    // Export needs a closed date range; the dates themselves are parsed only in Export.
    if (export_ && !(options.from && options.to))
        throw EUsage(RangeNeedsBothMessage());
}

// "2025-03-08" or "08/03/2025".
std::optional<LocalTime> ParseDate(const std::string& text)
{
    int year = 0, month = 0, day = 0;
    char tail = 0;
    // Exactly three conversions are needed, so trailing text fills `tail` and fails the format.
    // For "08/03/2025" the first scan reads year 8 and then stops at '/', returning 1; the second
    // sets day 8, month 3 and year 2025. "2025-03-08x" gives 4, then 1, and is refused.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &tail) != 3 &&
        std::sscanf(text.c_str(), "%2d/%2d/%4d%c", &day, &month, &year, &tail) != 3)
        return std::nullopt;
    // The day is checked only against 1..31, not against the month's length.
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31)
        return std::nullopt;
    return MakeLocalTime(year, month, day, 0, 0, 0);
}

std::string IsoTime(const LocalTime& time)
{
    // Gives a zoneless local time such as "2025-03-08T14:05:00" for the JSON output.
    return FormatLocalTime(time, "yyyy-mm-dd") + "T" + FormatLocalTime(time, "hh:nn:ss");
}

int ExitCodeOf(const EServerError& error)
{
    // Configuration problems count as usage errors (and so get the help hint), a failing local
    // archive as a file error, and every other kind as a server error.
    switch (error.Kind()) {
    case ServerFailure::NotConfigured:
    case ServerFailure::BadConnInfo:
        return kExitUsage;
    case ServerFailure::LocalArchive:
        return kExitFile;
    default:
        return kExitServer;
    }
}

// Holds references to the options, environment and output owned by RunArchiveCommand, so it must
// not outlive that call.
class ArchiveCommand {
public:
    ArchiveCommand(const ArchiveOptions& options, const Environment& environment, const TextOutput& text)
        : m_options(options), m_env(environment), m_text(text)
    {
    }

    int Run()
    {
        TServerArchive server(ResolveServer(m_options.server));
        // History has an empty subcommand, so it connects for reading, as export does.
        server.Connect({}, m_options.subcommand == "push"          ? ServerTask::Push
                           : m_options.subcommand == "init-server" ? ServerTask::Init
                                                                   : ServerTask::Read);
        if (m_options.command == "history")
            return History(server);
        if (m_options.subcommand == "init-server")
            return InitServer(server);
        if (m_options.subcommand == "push")
            return Push(server);
        return Export(server);
    }

private:
    int InitServer(TServerArchive& server)
    {
        // Comparing the versions before and after tells whether InitServer changed anything.
        const int before = server.SchemaVersion();
        server.InitServer();
        const int after = server.SchemaVersion();
        if (m_options.json)
            PrintJson(Json{{"schemaBefore", before}, {"schema", after}});
        else if (before == after)
            m_text.Line(m_env.err,
                        Fr("Le schéma de l'archive est déjà à jour (version ") + std::to_string(after) + ").");
        else
            m_text.Line(m_env.err, Fr("Schéma de l'archive porté de la version ") + std::to_string(before) +
                                       Fr(" à la version ") + std::to_string(after) +
                                       Fr(". Donnez aux techniciens le rôle brindor_technician et aux agents de "
                                          "sûreté le rôle brindor_officer."));
        return kExitOk;
    }

    int Push(TServerArchive& server)
    {
        TListingArchive local(ArchivePath());
        const PushResult result = server.Push(local);
        // The JSON also reports the lines sent, which the text message leaves out.
        if (m_options.json)
            PrintJson(Json{{"sent", result.listingsSent},
                           {"already", result.listingsAlready},
                           {"clearings", result.clearingsSent},
                           {"lines", result.linesSent}});
        else
            m_text.Line(m_env.err, std::to_string(result.listingsSent) + Fr(" lecture(s) envoyée(s), ") +
                                       std::to_string(result.listingsAlready) + Fr(" déjà sur le serveur, ") +
                                       std::to_string(result.clearingsSent) + Fr(" vidage(s) envoyé(s)."));
        return kExitOk;
    }

    int History(TServerArchive& server)
    {
        const std::vector<ServerListing> listings = server.Listings();
        if (m_options.json) {
            Json list = Json::array();
            for (const ServerListing& listing : listings)
                list.push_back(Json{{"machine", listing.machine},
                                    {"user", listing.user},
                                    {"archive", listing.archiveKey},
                                    {"id", listing.localId},
                                    {"readAt", IsoTime(listing.readAt)},
                                    {"port", listing.port},
                                    {"version", Win1252ToUtf8(listing.version)},
                                    {"complete", listing.complete},
                                    {"passages", listing.passages},
                                    {"newPassages", listing.newPassages},
                                    {"rawBytes", listing.rawBytes},
                                    {"clearedAt", listing.clearedAt ? Json(IsoTime(*listing.clearedAt)) : Json()}});
            PrintJson(list);
            return kExitOk;
        }
        // As the local history, the laptop first: machine, user, the first
        // characters of its archive's key, then the local id.
        for (const ServerListing& listing : listings)
            m_text.Line(m_env.out, Utf8ToWin1252(listing.machine) + "\t" + Utf8ToWin1252(listing.user) + "\t" +
                                       listing.archiveKey.substr(0, 8) + "\t" + std::to_string(listing.localId) + "\t" +
                                       ShortDateLongTime(listing.readAt) + "\t" + Utf8ToWin1252(listing.port) + "\t" +
                                       listing.version + "\t" + (listing.complete ? Fr("complète") : Fr("incomplète")) +
                                       "\t" + std::to_string(listing.passages) + " passage(s)\t" +
                                       std::to_string(listing.newPassages) + " nouveau(x)\t" +
                                       (listing.clearedAt ? Fr("vidé le ") + ShortDateLongTime(*listing.clearedAt)
                                                          : Fr("non vidé")));
        return kExitOk;
    }

    int Export(TServerArchive& server)
    {
        // Dates are checked only here, after Run has already connected to the server, so a bad
        // date is reported only once the connection has succeeded.
        const std::optional<LocalTime> from = ParseDate(*m_options.from);
        if (!from)
            throw EUsage(BadValueMessage("--from", *m_options.from));
        const std::optional<LocalTime> to = ParseDate(*m_options.to);
        if (!to)
            throw EUsage(BadValueMessage("--to", *m_options.to));
        const std::string path = m_options.output.value_or(ExportFileName(Clock().Now()));
        std::error_code ec;
        // With the error_code overload, a path whose existence cannot be checked counts as absent
        // and is written over.
        if (std::filesystem::exists(path, ec) && !m_options.yes)
            throw EExit(FileExistsMessage(path), kExitFile);
        const std::vector<std::string> passages = server.PassagesBetween(*from, *to);
        std::vector<std::string> lines{kBeginLine, kListingStartLine};
        lines.insert(lines.end(), passages.begin(), passages.end());
        // The file starts with the begin and listing-start lines, followed by the passages, with
        // CRLF line ends.
        SaveLinesCrlf(path, lines);
        if (m_options.json)
            PrintJson(Json{{"file", path}, {"passages", passages.size()}});
        else
            m_text.RawLine(m_env.out, path);
        return kExitOk;
    }

    void PrintJson(const Json& json) const
    {
        // Indented by 2, with non-ASCII kept as is; invalid UTF-8 becomes U+FFFD instead of making
        // dump throw.
        m_text.RawLine(m_env.out, json.dump(2, ' ', false, Json::error_handler_t::replace));
    }

    const ArchiveOptions& m_options;
    const Environment& m_env;
    const TextOutput& m_text;
};

} // namespace

bool IsArchiveCommandLine(const std::vector<std::string>& args)
{
    std::string command;
    bool server = false;
    // Takes the first word that is not an option and not an option's value as the command.
    // Example: {"prog", "--port", "archive", "history", "--server"} takes "archive" as --port's
    // value, so the command is "history" with a server, and the result is true.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (IsServerOption(arg)) {
            server = true;
            // Only the bare form can take the next word as its value; a following word that starts
            // with "-" is another option.
            if (arg == "--server" && i + 1 < args.size() && args[i + 1].rfind("-", 0) != 0)
                ++i;
        } else if (kValueOptions.count(arg)) {
            ++i;
        } else if (command.empty() && arg.rfind("-", 0) != 0) {
            command = arg;
        }
    }
    return command == "archive" || (command == "history" && server);
}

int RunArchiveCommand(const std::vector<std::string>& args, const Environment& environment)
{
    // Begins with the locale's charset, so a parse error is printed before --encoding is known; an
    // unknown --encoding leaves it in place.
    TextOutput text(environment.localeCharset);
    ArchiveOptions options;
    try {
        options = Parse(args);
        if (options.encoding) {
            if (*options.encoding == "utf8" || *options.encoding == "utf-8")
                text = TextOutput(TextOutput::Encoding::Utf8);
            else if (*options.encoding == "cp1252")
                text = TextOutput(TextOutput::Encoding::Cp1252);
            else
                throw EUsage(BadValueMessage("--encoding", *options.encoding));
        }
        // Help is answered before CheckFit, so "archive --help" works without a subcommand.
        if (options.help) {
            text.Line(environment.out, HelpText());
            return kExitOk;
        }
        CheckFit(options);
    } catch (const EUsage& error) {
        // Usage errors found before running get the help hint and kExitUsage; no server has been
        // contacted at this point.
        text.Line(environment.err, "brindor-cli : " + ErrorBoxText(error.Message()));
        text.Line(environment.err, SeeHelpMessage());
        return kExitUsage;
    }

    int code = kExitOk;
    std::string message;
    // Specific exceptions are caught before std::exception; moving that clause up would turn every
    // file error into kExitFailure.
    try {
        return ArchiveCommand(options, environment, text).Run();
    } catch (const EServerError& error) {
        code = ExitCodeOf(error);
        message = error.Message();
    } catch (const EUsage& error) {
        code = kExitUsage;
        message = error.Message();
    } catch (const EExit& error) {
        code = error.Code();
        message = error.Message();
    } catch (const EFCreateError& error) {
        code = kExitFile;
        message = error.Message();
    } catch (const EWriteError& error) {
        code = kExitFile;
        message = error.Message();
    } catch (const EArchiveError& error) {
        code = kExitFile;
        message = error.Message();
    } catch (const std::exception& error) {
        code = kExitFailure;
        message = error.what();
    }
    // With --json, the error goes to stdout as a JSON object, with the Windows-1252 message
    // converted to UTF-8, and is still printed on stderr below.
    if (options.json)
        text.RawLine(environment.out, Json{{"error", Win1252ToUtf8(ErrorBoxText(message))}, {"exitCode", code}}.dump(
                                          2, ' ', false, Json::error_handler_t::replace));
    text.Line(environment.err, "brindor-cli : " + ErrorBoxText(message));
    // This also covers server failures mapped to kExitUsage by ExitCodeOf, such as a missing
    // configuration.
    if (code == kExitUsage)
        text.Line(environment.err, SeeHelpMessage());
    return code;
}

} // namespace brindor::cli
