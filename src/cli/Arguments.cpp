/*
 * Turns cxxopts' parse failures into EUsage with French messages that name the option at fault.
 * ParseArguments builds a C-style argv over the caller's strings and hands it to the parser. Each
 * kind of cxxopts exception is passed to its own message builder. OptionNameIn pulls the option's
 * name out of the exception text, puts its dashes back and converts it to Windows-1252.
 */
#include "cli/Arguments.h"

#include "base/Win1252.h"
#include "cli/CliText.h"

namespace brindor::cli {

namespace {

// The option named in one of the parser's messages ("Option 'x' ..."), with
// its dashes.
std::string OptionNameIn(const std::string& message)
{
    const std::string open = cxxopts::LQUOTE;
    const std::string close = cxxopts::RQUOTE;
    // The name lies between cxxopts' LQUOTE and RQUOTE. If either quote is missing, the whole
    // message is returned, converted. For example, a message quoting "port" gives "--port", and
    // one quoting "o" gives "-o".
    const std::size_t start = message.find(open);
    const std::size_t end = start == std::string::npos ? start : message.find(close, start + open.size());
    if (end == std::string::npos)
        return Utf8ToWin1252(message);
    const std::string name = message.substr(start + open.size(), end - start - open.size());
    return Utf8ToWin1252((name.size() == 1 ? "-" : "--") + name);
}

} // namespace

cxxopts::ParseResult ParseArguments(cxxopts::Options& parser, const std::vector<std::string>& args)
{
    // The pointers point into the strings of `args`, so `args` must stay unchanged while the parse
    // runs.
    std::vector<const char*> argv;
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    try {
        return parser.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const cxxopts::exceptions::no_such_option& error) {
        throw EUsage(UnknownOptionMessage(OptionNameIn(error.what())));
    } catch (const cxxopts::exceptions::missing_argument& error) {
        throw EUsage(MissingValueMessage(OptionNameIn(error.what())));
    } catch (const cxxopts::exceptions::option_requires_argument& error) {
        throw EUsage(MissingValueMessage(OptionNameIn(error.what())));
    } catch (const cxxopts::exceptions::gratuitous_argument_for_option& error) {
        throw EUsage(NoValueMessage(OptionNameIn(error.what())));
    } catch (const cxxopts::exceptions::exception& error) {
        // This catch comes last because the more specific cxxopts exceptions above derive from
        // this one and would otherwise be caught here.
        throw EUsage(BadArgumentsMessage(Utf8ToWin1252(error.what())));
    }
}

} // namespace brindor::cli
