#pragma once
// What both command-line parsers (the reader commands and the site-archive
// commands) share: the usage failure and the parse that words cxxopts'
// errors in French, naming the option.

#include "base/Exceptions.h"

#include <cxxopts.hpp>

#include <string>
#include <vector>

namespace brindor::cli {

// A command line that cannot be run as written.
class EUsage : public Exception {
public:
    using Exception::Exception;
};

// `args` (args[0] the program's name) parsed by `parser`; a malformed command
// line throws EUsage.
cxxopts::ParseResult ParseArguments(cxxopts::Options& parser, const std::vector<std::string>& args);

} // namespace brindor::cli
