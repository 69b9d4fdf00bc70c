/*
 * Builds the French explanations shown under a serial-port error. ExplainComError and ProblemOf
 * both classify the error by its number. For a failed opening they also use the system code,
 * through the per-system OpeningProblem. ComErrorBoxText appends any explanation to the formatted
 * message. A problem with no sentence gives empty text, so the box then shows the message alone.
 */
#include "link/PortErrors.h"

#include "base/Dialogs.h"
#include "base/Platform.h"
#include "base/Win1252.h"

namespace brindor {

namespace {

// Turns a classified opening failure into its sentence, naming the port through ShownPortName.
// Other, NotChosen and Setting have no sentence here and fall to the default, which gives empty
// text.
std::string ExplainOpening(PortProblem problem, const std::string& portName)
{
    const std::string port = ShownPortName(portName);
    switch (problem) {
    case PortProblem::Refused:
        // The account name is converted from UTF-8 so that the suggested command has the same
        // Windows-1252 encoding as the text around it. Of the two OpeningProblem mappings, only
        // the POSIX one returns Refused.
        return "Acc\xE8s refus\xE9 au port s\xE9rie " + port +
               " : votre compte n'a pas le droit de l'utiliser. Ajoutez-le au groupe dialout (sudo adduser " +
               Utf8ToWin1252(platform::UserName()) + " dialout), puis fermez votre session et reconnectez-vous.";
    case PortProblem::Busy:
        return "Le port s\xE9rie " + port +
               " est d\xE9j\xE0 utilis\xE9 par un autre programme. Fermez ce programme (ou l'autre fen\xEAtre "
               "de Brindor), puis r\xE9"
               "essayez.";
    case PortProblem::Missing:
        return "Le port s\xE9rie " + port +
               " n'existe pas sur cet ordinateur. Branchez l'adaptateur du lecteur, ou choisissez un autre port "
               "dans Configuration.";
    case PortProblem::NotSerial:
        return port + " n'est pas un port s\xE9rie. Choisissez un autre port dans Configuration.";
    case PortProblem::Gone:
        return "Le port s\xE9rie " + port +
               " ne r\xE9pond pas (adaptateur d\xE9"
               "branch\xE9 ?). Rebranchez-le, puis r\xE9"
               "essayez.";
    default:
        return {};
    }
}

} // namespace

std::string ExplainComError(const EComPort& error, const std::string& portName)
{
    // An empty port name is reported as no port chosen, whatever the system code says. This is
    // checked before the switch, which would otherwise use the code's wording.
    if (error.ErrorNumber() == comerror::OpenFailed && portName.empty())
        return "Aucun port s\xE9rie n'est choisi. Branchez l'adaptateur du lecteur, puis choisissez son port dans "
               "Configuration.";
    switch (error.ErrorNumber()) {
    case comerror::OpenFailed:
        return ExplainOpening(OpeningProblem(error.SystemCode()), portName);
    case comerror::WriteFailed:
    case comerror::ReadFailed:
        // A failed read or write gets an explanation only when the device vanished. Any other
        // transfer failure keeps the bare message.
        if (error.DeviceGone())
            return "La liaison avec le port s\xE9rie " + ShownPortName(portName) +
                   " est perdue (adaptateur d\xE9"
                   "branch\xE9 ?). Rebranchez-le, puis recommencez l'op\xE9ration.";
        return {};
    case comerror::PortList:
        return "La liste des ports s\xE9rie de ce syst\xE8me ne peut pas \xEAtre lue.";
    default:
        return {};
    }
}

// DeviceGone is checked before the error number, so a vanished device classifies as Gone even when
// the opening or a setting failed. The three refused-setting numbers all give Setting.
PortProblem ProblemOf(const EComPort& error, const std::string& portName)
{
    if (error.DeviceGone())
        return PortProblem::Gone;
    switch (error.ErrorNumber()) {
    case comerror::OpenFailed:
        if (portName.empty())
            return PortProblem::NotChosen;
        return OpeningProblem(error.SystemCode());
    case comerror::LineSettingsRefused:
    case comerror::TimeoutsRefused:
    case comerror::QueueSizesRefused:
        return PortProblem::Setting;
    default:
        return PortProblem::Other;
    }
}

std::string ComErrorBoxText(const EComPort& error, const std::string& portName)
{
    // ErrorBoxText formats the port's own message first. The explanation, when there is one,
    // follows after a blank line.
    std::string text = ErrorBoxText(error.Message());
    const std::string explanation = ExplainComError(error, portName);
    if (!explanation.empty())
        text += "\n\n" + explanation;
    return text;
}

} // namespace brindor
