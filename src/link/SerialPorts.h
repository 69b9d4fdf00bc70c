#pragma once
// The serial devices present on this machine, with what identifies them,
// and the rules that pick a port among them: the default port of a first
// start and the mapping of a port name from the original tool (COM1,
// COM2...). The window's port box and the command line (`ports`) show the
// same list. The system's part lives in one file per system
// (SerialPorts_udev.cpp on Linux); the rules here work on any list, so they
// can be checked on invented ones.

#include <functional>
#include <string>
#include <vector>

namespace brindor {

struct SerialPortInfo {
    // What the settings store and TCustomComPort::SetPort takes: the device
    // name ("ttyUSB0", a device of /dev) or, for an extra port, its path.
    std::string name;
    // The device file ("/dev/ttyUSB0").
    std::string path;
    // What identifies it, Windows-1252: for a USB adapter its maker, model
    // and serial number ("FTDI FT232R USB UART (A50285BI)"); empty when the
    // system says nothing.
    std::string description;
    bool isUsb = false;
    // Other names of the same device, stable across plugging
    // ("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").
    std::vector<std::string> links;
    // Listed because the environment variable BRINDOR_EXTRA_PORTS names it
    // (the simulated reader's link, for instance).
    bool isExtra = false;
};

// The system's serial devices: every tty device that sits on a real device
// (USB adapter, serial card, the board's own port; not the consoles or the
// pseudo-terminals), the board's unanswering placeholders left out. Unordered.
// Returns 0 or the system's error code (the list is then empty).
int ListSystemSerialPorts(std::vector<SerialPortInfo>& ports);

// The paths of BRINDOR_EXTRA_PORTS (colon-separated), each listed by its
// path as it is written, with the description "port supplémentaire".
std::vector<SerialPortInfo> ExtraSerialPorts();

// In the order the port box shows them: the extra ports (asked for by name),
// then the USB adapters, then the others; within each group by name, numbers
// in numeric order (ttyUSB2 before ttyUSB10) and letters without regard to
// case. Duplicated names are dropped.
void OrderSerialPorts(std::vector<SerialPortInfo>& ports);

// ListSystemSerialPorts and ExtraSerialPorts, ordered. Returns 0 or the
// system's error code.
int EnumerateSerialPorts(std::vector<SerialPortInfo>& ports);

// Tests replace the system's list with an invented one (an empty function
// restores the system's), to show the window a machine with no serial port
// or with several.
using SystemSerialPortLister = std::function<int(std::vector<SerialPortInfo>&)>;
void SetSystemSerialPortListerForTesting(SystemSerialPortLister lister);

// The port of a first start: the first one of the ordered list (an extra
// port, else a USB adapter, else any), or the empty name when there is none.
std::string DefaultPortName(const std::vector<SerialPortInfo>& ordered);

// The port to use for the name the settings file gives:
// - empty: DefaultPortName;
// - a name of the original tool, "COMn" (any case, n from 1): "ttyS<n-1>"
//   when that device is present, else DefaultPortName;
// - anything else: unchanged, present or not (the operator chose it).
std::string ResolvePortName(const std::string& stored, const std::vector<SerialPortInfo>& ordered);

// The listed port that `name` designates: by its name (without regard to
// case), its device path or one of its links; nullptr when none.
const SerialPortInfo* FindSerialPort(const std::string& name, const std::vector<SerialPortInfo>& ports);

// The text for a list of ports, one per line: name, then description.
std::string DescribeSerialPort(const SerialPortInfo& port);

} // namespace brindor
