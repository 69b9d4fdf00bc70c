#pragma once
// What each failure an operator can meet is, as a kind both front ends act
// on (the window picks its box, the command line its exit code), and the one
// French explanation each front end shows with it. The failures' own texts
// stay as the modules word them; nothing here looks at a text.

#include <cstdint>
#include <exception>
#include <string>

namespace brindor {

enum class FailureKind : std::uint8_t {
    NoReader,            // nothing answers the connection test
    NotAnXK40,           // something answers, not an emergency reader
    LineNeverQuiet,      // the line never falls quiet before an operation
    LinkLost,            // the adapter or cable went away during an exchange
    PortMissing,         // the port does not exist here
    PortBusy,            // another program holds the port
    PortRefused,         // the user may not open the port
    NoPortChosen,        // no port name at all
    NotASerialPort,      // the name is not a serial device
    PortSetting,         // a line setting refused
    Port,                // any other serial-port failure
    ClearingRefused,     // nothing sent: the listing is incomplete, not archived, or changed
    ClearingUnconfirmed, // CW sent, no answer
    SyncUnanswered,      // SH sent, no answer
    ChallengeGarbled,    // the reader's IN challenge unreadable; IJ not sent
    SiteCodes,           // the site-code file missing or unreadable
    File,                // an export file, the raw copy or the settings file
    Archive,             // the archive cannot be read
    Other,
};

FailureKind KindOf(const std::exception& error, const std::string& portName);

// The French sentence or two that say what happened to which port or file
// and what to do; empty when the failure's own message says it all.
std::string ExplainFailure(const std::exception& error, const std::string& portName);

// The window's error box: the failure's message as the box shows it (a full
// stop added), then a blank line and the explanation.
std::string FailureBoxText(const std::exception& error, const std::string& portName);

// The command line's message: the explanation first (it names the port or
// the file), then the failure's own message between brackets; the message
// alone when there is no explanation.
std::string FailureLineText(const std::exception& error, const std::string& portName);

} // namespace brindor
