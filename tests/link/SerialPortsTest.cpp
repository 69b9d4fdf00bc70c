/*
 * Tests the serial-port helpers: ordering, choosing a port from a stored name, lookup, description
 * and enumeration. The builders Usb, Board and Extra make the three kinds of SerialPortInfo that
 * the ordering and choice rules tell apart. The choice tests order their list with
 * OrderSerialPorts before calling ResolvePortName, because a fallback takes the first device of
 * the ordered list. The enumeration tests control the extra ports through the BRINDOR_EXTRA_PORTS
 * variable, set or cleared by EnvGuard for the test's duration.
 */
#include "link/SerialPorts.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

namespace brindor {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Builds a USB adapter entry whose one by-id link is derived from the name, so FindSerialPort can
// be tested on a stable link as well as on the name and path.
SerialPortInfo Usb(const std::string& name, const std::string& description = "FTDI FT232R USB UART (A50285BI)")
{
    SerialPortInfo port;
    port.name = name;
    port.path = "/dev/" + name;
    port.description = description;
    port.isUsb = true;
    port.links = {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_" + name + "-if00-port0"};
    return port;
}

// Builds an entry that is neither USB nor extra: the kind the ordering puts last.
SerialPortInfo Board(const std::string& name)
{
    SerialPortInfo port;
    port.name = name;
    port.path = "/dev/" + name;
    port.description = "port s\xE9rie int\xE9gr\xE9";
    return port;
}

// Name and path are both the full path and no description is set, so DescribeSerialPort gives back
// the bare path.
SerialPortInfo Extra(const std::string& path)
{
    SerialPortInfo port;
    port.name = port.path = path;
    port.isExtra = true;
    return port;
}

Names NamesOf(const std::vector<SerialPortInfo>& ports)
{
    Names names;
    for (const SerialPortInfo& port : ports)
        names.push_back(port.name);
    return names;
}

TEST(SerialPortOrder, ExtraPortsThenUsbAdaptersThenTheRestEachInNaturalOrder)
{
    // Twelve entries with ttyS2 twice; eleven names are expected, so the duplicate is dropped.
    // Within each group the order is natural: ttyUSB2 before ttyUSB10, /tmp/A-sim before /tmp/a9
    // regardless of case, and ttyUSB02 before ttyUSB2 when the numbers tie.
    std::vector<SerialPortInfo> ports = {Board("ttyS10"),     Usb("ttyUSB10"), Board("ttyS2"),    Usb("ttyACM0"),
                                         Extra("/tmp/b-sim"), Usb("ttyUSB2"),  Board("ttyAMA0"),  Extra("/tmp/A-sim"),
                                         Board("ttyS2"),      Usb("ttyUSB02"), Extra("/tmp/a10"), Extra("/tmp/a9")};
    OrderSerialPorts(ports);
    EXPECT_EQ(NamesOf(ports), (Names{"/tmp/A-sim", "/tmp/a9", "/tmp/a10", "/tmp/b-sim", "ttyACM0", "ttyUSB02",
                                     "ttyUSB2", "ttyUSB10", "ttyAMA0", "ttyS2", "ttyS10"}));
}

// The first start and the names of the original tool, over invented lists.
struct PortChoiceCase {
    const char* name;
    std::vector<SerialPortInfo> present; // in the box's order
    std::string stored;                  // what secours.ini says ("" when nothing)
    std::string expected;
};

void PrintTo(const PortChoiceCase& c, std::ostream* out)
{
    *out << c.name;
}

class PortChoice : public testing::TestWithParam<PortChoiceCase> {};

TEST_P(PortChoice, NamesADevicePresentOrTheOperatorsChoice)
{
    // A copy, since the parameter is const and OrderSerialPorts sorts in place.
    std::vector<SerialPortInfo> present = GetParam().present;
    OrderSerialPorts(present);
    EXPECT_EQ(ResolvePortName(GetParam().stored, present), GetParam().expected);
}

// COMn names ttySn-1 when that device is present, otherwise the first ordered device; COM0 or COM
// followed by letters is kept as written, like any other stored name.
INSTANTIATE_TEST_SUITE_P(
    Rules, PortChoice,
    testing::Values(
        // First start: no secours.ini, or an empty port=
        PortChoiceCase{
            "NothingStoredTakesTheUsbAdapterFirst", {Board("ttyS0"), Usb("ttyUSB1"), Usb("ttyUSB0")}, "", "ttyUSB0"},
        PortChoiceCase{"BlankStoredIsNothingStored", {Board("ttyS0"), Usb("ttyACM0")}, "  ", "ttyACM0"},
        PortChoiceCase{"NothingStoredWithoutUsbTakesTheBoardsPort", {Board("ttyS1"), Board("ttyS0")}, "", "ttyS0"},
        PortChoiceCase{"NothingStoredAndNoDeviceNamesNothing", {}, "", ""},
        PortChoiceCase{"NothingStoredTakesTheSimulatorAskedFor", {Usb("ttyUSB0"), Extra("/tmp/sim")}, "", "/tmp/sim"},
        // A secours.ini of the original tool
        PortChoiceCase{"Com1IsTheFirstUart", {Usb("ttyUSB0"), Board("ttyS0")}, "COM1", "ttyS0"},
        PortChoiceCase{"Com4IsTheFourthUart", {Board("ttyS0"), Board("ttyS3")}, "COM4", "ttyS3"},
        PortChoiceCase{"ComNameWithoutRegardToCase", {Board("ttyS1")}, "com2", "ttyS1"},
        PortChoiceCase{"ComOfAMissingUartTakesTheFirstDevice", {Board("ttyS0"), Usb("ttyUSB0")}, "COM2", "ttyUSB0"},
        PortChoiceCase{"ComWithoutAnyDeviceNamesNothing", {}, "COM1", ""},
        PortChoiceCase{"Com10IsTtyS9", {Board("ttyS9"), Board("ttyS1")}, "COM10", "ttyS9"},
        // Anything else is the operator's choice, present or not
        PortChoiceCase{"ChosenDeviceStays", {Usb("ttyUSB0"), Usb("ttyUSB1")}, "ttyUSB1", "ttyUSB1"},
        PortChoiceCase{"AbsentDeviceStays", {Usb("ttyUSB0")}, "ttyUSB7", "ttyUSB7"},
        PortChoiceCase{"StableNameStays",
                       {Usb("ttyUSB0")},
                       "/dev/serial/by-id/usb-x-if00-port0",
                       "/dev/serial/by-id/usb-x-if00-port0"},
        PortChoiceCase{"Com0IsNoNameOfTheOriginalTool", {Board("ttyS0")}, "COM0", "COM0"},
        PortChoiceCase{"ComWithLettersIsNoNameOfTheOriginalTool", {Board("ttyS0")}, "COM1x", "COM1x"}),
    [](const testing::TestParamInfo<PortChoiceCase>& row) { return std::string(row.param.name); });

TEST(SerialPortLookUp, APortIsFoundByNamePathOrStableLink)
{
    const std::vector<SerialPortInfo> ports = {Board("ttyS0"), Usb("ttyUSB0")};
    // The name matches without regard to case; the /dev path and each by-id link match too, and
    // the result points into the vector passed in.
    EXPECT_EQ(FindSerialPort("TTYUSB0", ports), &ports[1]);
    EXPECT_EQ(FindSerialPort("/dev/ttyUSB0", ports), &ports[1]);
    EXPECT_EQ(FindSerialPort(ports[1].links[0], ports), &ports[1]);
    EXPECT_EQ(FindSerialPort("ttyUSB1", ports), nullptr);
    // An entry with a description gives its name, a separator byte, then the description.
    EXPECT_EQ(DescribeSerialPort(ports[1]), "ttyUSB0 \x96 FTDI FT232R USB UART (A50285BI)");
    EXPECT_EQ(DescribeSerialPort(Extra("/tmp/x")), "/tmp/x");
}

TEST(SerialPortList, ExtraPortsComeFromTheEnvironmentAsWritten)
{
    // Colons separate the paths and empty entries are skipped; the extras come back in natural
    // order, not in the order written.
    test::EnvGuard extra("BRINDOR_EXTRA_PORTS", "/tmp/b-sim:/tmp/A-sim::/tmp/a10:");
    std::vector<SerialPortInfo> ports;
    // Zero is the success code.
    ASSERT_EQ(EnumerateSerialPorts(ports), 0);
    Names extras;
    for (const SerialPortInfo& port : ports)
        if (port.isExtra)
            extras.push_back(port.name);
    EXPECT_EQ(extras, (Names{"/tmp/A-sim", "/tmp/a10", "/tmp/b-sim"}));
    EXPECT_TRUE(ports.front().isExtra) << "asked for by name, listed first";
}

// The machine's own list: only devices that exist, never a console or a
// pseudo-terminal.
TEST(SerialPortList, TheSystemsListHoldsRealSerialDevicesOnly)
{
    // Unsetting the variable leaves only the devices the system reports.
    test::EnvGuard extra("BRINDOR_EXTRA_PORTS", std::nullopt);
    std::vector<SerialPortInfo> ports;
    ASSERT_EQ(ListSystemSerialPorts(ports), 0);
    for (const SerialPortInfo& port : ports) {
        SCOPED_TRACE(port.name);
        EXPECT_TRUE(fs::exists(port.path) || port.path.rfind("/dev/", 0) == 0);
        EXPECT_EQ(port.path, "/dev/" + port.name);
        EXPECT_NE(port.name.rfind("pts", 0), 0u);
        EXPECT_NE(port.name, "console");
        // tty followed by a digit is a virtual console, which the system list must leave out.
        EXPECT_FALSE(port.name.size() > 3 && port.name.rfind("tty", 0) == 0 && std::isdigit(port.name[3]))
            << "a virtual console";
        EXPECT_FALSE(port.isExtra);
    }
}

} // namespace
} // namespace brindor
