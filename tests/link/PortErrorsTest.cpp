/*
 * Checks that the text shown for a failed serial-port operation keeps the port's own message, with
 * its errno, and adds an explanation of the cause. Each test provokes one failure (a missing
 * device, no port chosen, a port another TComPort holds, a device without permission, a plain
 * file, a pseudo-terminal whose master is closed) and runs it through BoxTextOf. It then looks for
 * parts of the result. Pty supplies a real terminal that a test can take away. The last test calls
 * ComErrorBoxText and ExplainComError directly with built exceptions.
 */
#include "link/PortErrors.h"

#include "base/Platform.h"
#include "link/ComPort.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace brindor {
namespace {

// A pseudo-terminal: a serial device the test can take away, lend to
// another program or lock.
class Pty {
public:
    // Opens a pseudo-terminal pair and keeps the slave's device path, which the tests hand to
    // TComPort. Throws when no pair can be opened.
    Pty()
    {
        if (::openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        char name[128];
        ::ptsname_r(m_master, name, sizeof name);
        m_path = name;
    }
    // The master is skipped once Unplug has closed it and set it to -1.
    ~Pty()
    {
        if (m_master >= 0)
            ::close(m_master);
        ::close(m_slave);
    }
    const std::string& Path() const { return m_path; }
    // Closing the master end leaves the slave without a peer. The last test expects a read on a
    // port already open on the slave to fail afterwards.
    void Unplug()
    {
        ::close(m_master);
        m_master = -1;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
};

// What the operator reads when `action` fails on `port`; empty when it
// did not fail.
std::string BoxTextOf(TComPort& port, const std::function<void()>& action)
{
    // Only EComPort is caught, so any other exception ends the test as an error instead of giving
    // a text.
    try {
        action();
    } catch (const EComPort& e) {
        return ComErrorBoxText(e, port.Port());
    }
    return {};
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(PortErrorTexts, AMissingDeviceIsNamedAndTheWayOutGiven)
{
    TComPort port;
    port.SetPort("brindor-no-such-port");
    const std::string text = BoxTextOf(port, [&] { port.OpenPort(); });
    // The first line is the port's own message with ENOENT. The explanation follows after the
    // newline.
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "Unable to open com port (win error code: " + std::to_string(ENOENT) + ")")
        << "the message itself stays as the port words it";
    EXPECT_TRUE(Contains(text, "\xAB\xA0/dev/brindor-no-such-port\xA0\xBB n'existe pas")) << text;
    EXPECT_TRUE(Contains(text, "Branchez l'adaptateur")) << text;
}

TEST(PortErrorTexts, NoPortChosenSaysSo)
{
    TComPort port;
    // An empty port name also reports ENOENT, but it gets its own explanation.
    port.SetPort("");
    const std::string text = BoxTextOf(port, [&] { port.OpenPort(); });
    EXPECT_TRUE(Contains(text, "(win error code: " + std::to_string(ENOENT) + ")")) << text;
    EXPECT_TRUE(Contains(text, "Aucun port s\xE9rie n'est choisi")) << text;
}

TEST(PortErrorTexts, APortInUseByAnotherProgramIsNamed)
{
    Pty pty;
    TComPort holder;
    holder.SetPort(pty.Path());
    // The first TComPort keeps the pty open, so the second open is expected to fail with EBUSY.
    holder.OpenPort();
    TComPort port;
    port.SetPort(pty.Path());
    const std::string text = BoxTextOf(port, [&] { port.OpenPort(); });
    EXPECT_TRUE(Contains(text, "(win error code: " + std::to_string(EBUSY) + ")")) << text;
    EXPECT_TRUE(Contains(text, pty.Path() + "\xA0\xBB est d\xE9j\xE0 utilis\xE9 par un autre programme")) << text;
}

TEST(PortErrorTexts, APortWithoutPermissionPointsToTheDialoutGroup)
{
    Pty pty;
    // Mode 0 removes all access to the slave device, so an unprivileged open is expected to fail
    // with EACCES.
    ASSERT_EQ(::chmod(pty.Path().c_str(), 0), 0);
    // As an ordinary user: root opens any device.
    test::RunUnprivileged({}, [&] {
        TComPort port;
        port.SetPort(pty.Path());
        const std::string text = BoxTextOf(port, [&] { port.OpenPort(); });
        EXPECT_TRUE(Contains(text, "(win error code: " + std::to_string(EACCES) + ")")) << text;
        EXPECT_TRUE(Contains(text, "Acc\xE8s refus\xE9 au port s\xE9rie \xAB\xA0" + pty.Path())) << text;
        // The suggested command names the current user, read inside the unprivileged run.
        EXPECT_TRUE(Contains(text, "groupe dialout (sudo adduser " + platform::UserName() + " dialout)")) << text;
        EXPECT_TRUE(Contains(text, "reconnectez-vous")) << text;
    });
}

TEST(PortErrorTexts, AFileThatIsNoSerialPortIsNamed)
{
    test::TempDir dir;
    // A regular file is not a terminal, so the expected code is ENOTTY.
    test::TempDir::WriteBytes(dir.File("plain"), "x");
    TComPort port;
    port.SetPort(dir.File("plain"));
    const std::string text = BoxTextOf(port, [&] { port.OpenPort(); });
    EXPECT_TRUE(Contains(text, "(win error code: " + std::to_string(ENOTTY) + ")")) << text;
    EXPECT_TRUE(Contains(text, "n'est pas un port s\xE9rie")) << text;
}

TEST(PortErrorTexts, AnUnpluggedAdapterIsNamedOnTheFailedRead)
{
    Pty pty;
    TComPort port;
    port.SetPort(pty.Path());
    port.OpenPort();
    pty.Unplug();
    std::string bytes;
    // The open succeeded before Unplug, so the failure and its text come from ReadText.
    const std::string text = BoxTextOf(port, [&] { port.ReadText(bytes, 5); });
    EXPECT_TRUE(Contains(text, "ReadFile function failed")) << text;
    EXPECT_TRUE(Contains(text, "est perdue")) << text;
}

TEST(PortErrorTexts, OtherErrorsKeepTheirMessageAlone)
{
    // A cause with no explanation of its own yields just the port's message, and ExplainComError
    // gives an empty string for it.
    EXPECT_EQ(ComErrorBoxText(EComPort(comerror::LineSettingsRefused, EINVAL), "ttyS0"),
              "SetCommState function failed (win error code: " + std::to_string(EINVAL) + ")");
    EXPECT_EQ(ExplainComError(EComPort(comerror::LinkRegistration), "ttyS0"), "");
}

} // namespace
} // namespace brindor
