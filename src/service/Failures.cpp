/*
 * Maps an exception thrown by an operation onto a FailureKind and onto the text shown with it.
 * KindOf and ExplainFailure each test the error's dynamic type in a fixed order, and the first
 * class that matches decides. A serial-port error is further split by ProblemOf against the port
 * name. FailureBoxText and FailureLineText join the same two parts, MessageOf and ExplainFailure,
 * and differ only in their order.
 */
#include "service/Failures.h"

#include "archive/ListingArchive.h"
#include "base/Dialogs.h"
#include "base/Exceptions.h"
#include "base/FileErrors.h"
#include "base/ProfileFile.h"
#include "crypto/SiteCodes.h"
#include "link/PortErrors.h"
#include "link/ReaderSession.h"
#include "operations/ReaderOperations.h"

namespace brindor {

namespace {

// The program's own Exception classes give their text through Message(). Any other std::exception
// falls back to what().
std::string MessageOf(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const Exception*>(&error))
        return own->Message();
    return error.what();
}

} // namespace

FailureKind KindOf(const std::exception& error, const std::string& portName)
{
    // The tests run top to bottom and the first match returns. Where one class derives from
    // another, the order decides which kind it gets.
    if (dynamic_cast<const ELinkLost*>(&error))
        return FailureKind::LinkLost;
    if (const auto* port = dynamic_cast<const EComPort*>(&error)) {
        switch (ProblemOf(*port, portName)) {
        case PortProblem::NotChosen:
            return FailureKind::NoPortChosen;
        case PortProblem::Missing:
            return FailureKind::PortMissing;
        case PortProblem::Busy:
            return FailureKind::PortBusy;
        case PortProblem::Refused:
            return FailureKind::PortRefused;
        case PortProblem::NotSerial:
            return FailureKind::NotASerialPort;
        case PortProblem::Gone:
            // A port that vanished during use is reported like a lost link, not as a port problem.
            return FailureKind::LinkLost;
        case PortProblem::Setting:
            return FailureKind::PortSetting;
        case PortProblem::Other:
            return FailureKind::Port;
        }
    }
    if (dynamic_cast<const ENoReaderAnswer*>(&error))
        return FailureKind::NoReader;
    if (dynamic_cast<const ENotAnXK40Reader*>(&error))
        return FailureKind::NotAnXK40;
    if (dynamic_cast<const ELineNeverQuiet*>(&error))
        return FailureKind::LineNeverQuiet;
    // A clearing that was not archived is reported as an archive failure, not as a refused
    // clearing.
    if (dynamic_cast<const EClearingNotArchived*>(&error))
        return FailureKind::Archive;
    if (dynamic_cast<const EClearingRefused*>(&error))
        return FailureKind::ClearingRefused;
    if (dynamic_cast<const EClearingUnconfirmed*>(&error))
        return FailureKind::ClearingUnconfirmed;
    if (dynamic_cast<const ESyncUnanswered*>(&error))
        return FailureKind::SyncUnanswered;
    if (dynamic_cast<const EChallengeGarbled*>(&error))
        return FailureKind::ChallengeGarbled;
    if (dynamic_cast<const ESiteCodesMissing*>(&error) || dynamic_cast<const ESiteCodesUnreadable*>(&error))
        return FailureKind::SiteCodes;
    if (dynamic_cast<const EArchiveError*>(&error))
        return FailureKind::Archive;
    // Every file-level error class, including the settings file's, falls into the single File
    // kind.
    if (dynamic_cast<const EFCreateError*>(&error) || dynamic_cast<const EFOpenError*>(&error) ||
        dynamic_cast<const EWriteError*>(&error) || dynamic_cast<const EInOutError*>(&error) ||
        dynamic_cast<const EIniFileException*>(&error))
        return FailureKind::File;
    return FailureKind::Other;
}

std::string ExplainFailure(const std::exception& error, const std::string& portName)
{
    if (dynamic_cast<const ELinkLost*>(&error))
        return {}; // its message names the port and says what to do
    if (const auto* port = dynamic_cast<const EComPort*>(&error))
        return ExplainComError(*port, portName);
    if (const auto* ini = dynamic_cast<const EIniFileException*>(&error))
        return ExplainFileError(ini->Code(), ini->FileName(), FileUse::Writing);
    // An I/O error without a file name has nothing for the explanation to name, so its own message
    // stands alone.
    if (const auto* io = dynamic_cast<const EInOutError*>(&error))
        return io->FileName().empty() ? std::string() : ExplainFileError(io->Code(), io->FileName(), FileUse::Writing);
    return {};
}

std::string FailureBoxText(const std::exception& error, const std::string& portName)
{
    const std::string text = ErrorBoxText(MessageOf(error));
    const std::string explanation = ExplainFailure(error, portName);
    // A message "X." with the explanation "Y" gives "X.\n\nY". With no explanation the box shows
    // "X." alone.
    return explanation.empty() ? text : text + "\n\n" + explanation;
}

std::string FailureLineText(const std::exception& error, const std::string& portName)
{
    const std::string text = ErrorBoxText(MessageOf(error));
    const std::string explanation = ExplainFailure(error, portName);
    // Here the explanation leads, so "X." with "Y" gives "Y (X.)".
    return explanation.empty() ? text : explanation + " (" + text + ")";
}

} // namespace brindor
