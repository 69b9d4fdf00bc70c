/*
 * Builds the list of serial ports offered to the operator and maps a stored port name onto it.
 * EnumerateSerialPorts asks the system lister, or one installed for tests. It appends the ports
 * named in BRINDOR_EXTRA_PORTS, sorts everything into extra, USB and other groups in natural name
 * order, and drops repeated names. ResolvePortName, FindSerialPort and DefaultPortName then work
 * on that ordered list.
 */
#include "link/SerialPorts.h"

#include "base/Convert.h"
#include "base/Platform.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <unordered_set>

namespace brindor {

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

char Folded(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Natural order: runs of digits compare as numbers, everything else
// without regard to ASCII case.
bool NaturalLess(const std::string& a, const std::string& b)
{
    // Walks both names in step: a digit run in each compares by value, and any other character
    // compares case-folded. Example: "COM9" sorts before "COM10" because the run "9" is shorter
    // than "10". "com2" and "COM02" tie in the loop, so the final byte compare puts "COM02" first.
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            std::size_t ei = i;
            std::size_t ej = j;
            while (ei < a.size() && IsDigit(a[ei]))
                ++ei;
            while (ej < b.size() && IsDigit(b[ej]))
                ++ej;
            // Leading zeros do not count; then the longer run is larger.
            std::size_t si = i;
            std::size_t sj = j;
            // Stops one digit before the run's end, so an all-zero run such as "00" keeps one
            // digit and compares as "0".
            while (si + 1 < ei && a[si] == '0')
                ++si;
            while (sj + 1 < ej && b[sj] == '0')
                ++sj;
            // Without leading zeros, a longer run is the larger number. Only runs of equal length
            // need the digit-by-digit compare, and no run is ever converted to an integer.
            if (ei - si != ej - sj)
                return ei - si < ej - sj;
            const int cmp = a.compare(si, ei - si, b, sj, ej - sj);
            if (cmp != 0)
                return cmp < 0;
            i = ei;
            j = ej;
            continue;
        }
        if (Folded(a[i]) != Folded(b[j]))
            return Folded(a[i]) < Folded(b[j]);
        ++i;
        ++j;
    }
    // Once the compared parts match, the name with more characters left sorts after the other.
    if (a.size() - i != b.size() - j)
        return a.size() - i < b.size() - j;
    return a < b; // a stable order for names equal but for case
}

int GroupOf(const SerialPortInfo& port)
{
    if (port.isExtra)
        return 0;
    return port.isUsb ? 1 : 2;
}

// "COMn" with n >= 1, as the original tool named its ports: n, else 0.
int ComNumber(const std::string& name)
{
    // "COM" in any ASCII case, followed only by digits, gives their value: "com3" gives 3, while
    // "COMx" and "COM0" give 0. The test for more than 100000 before each digit keeps the int
    // below about a million.
    if (name.size() < 4 || !SameTextAscii(name.substr(0, 3), "COM"))
        return 0;
    int number = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (!IsDigit(name[i]) || number > 100000)
            return 0;
        number = number * 10 + (name[i] - '0');
    }
    return number;
}

SystemSerialPortLister& ListerForTesting()
{
    // When this function is empty, EnumerateSerialPorts calls ListSystemSerialPorts instead.
    static SystemSerialPortLister lister;
    return lister;
}

} // namespace

void SetSystemSerialPortListerForTesting(SystemSerialPortLister lister)
{
    ListerForTesting() = std::move(lister);
}

std::vector<SerialPortInfo> ExtraSerialPorts()
{
    std::vector<SerialPortInfo> ports;
    const auto extra = platform::EnvironmentVariable("BRINDOR_EXTRA_PORTS");
    if (!extra)
        return ports;
    const std::string& list = *extra;
    // Separated as the system separates the folders of PATH.
#ifdef _WIN32
    constexpr char kSeparator = ';';
#else
    constexpr char kSeparator = ':';
#endif
    std::size_t begin = 0;
    // begin may equal list.size(), so an empty last field is still visited. The end > begin test
    // skips empty fields, so on POSIX "/dev/a::/dev/b:" gives two ports.
    while (begin <= list.size()) {
        const std::size_t end = std::min(list.find(kSeparator, begin), list.size());
        if (end > begin) {
            SerialPortInfo port;
            // An extra port's name and path hold the same text, so FindSerialPort matches it
            // either way.
            port.name = port.path = list.substr(begin, end - begin);
            port.description = "port suppl\xE9mentaire";
            port.isExtra = true;
            ports.push_back(std::move(port));
        }
        begin = end + 1;
    }
    return ports;
}

void OrderSerialPorts(std::vector<SerialPortInfo>& ports)
{
    std::stable_sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
        if (GroupOf(a) != GroupOf(b))
            return GroupOf(a) < GroupOf(b);
        return NaturalLess(a.name, b.name);
    });
    // Duplicates are removed only after the stable sort, so the first entry in order survives. An
    // extra port hides a system port with exactly the same name, and repeats within one group keep
    // the lister's order. Names that differ only in case both stay.
    std::unordered_set<std::string> seen;
    ports.erase(std::remove_if(ports.begin(), ports.end(),
                               [&](const SerialPortInfo& port) { return !seen.insert(port.name).second; }),
                ports.end());
}

int EnumerateSerialPorts(std::vector<SerialPortInfo>& ports)
{
    ports.clear();
    const int error = ListerForTesting() ? ListerForTesting()(ports) : ListSystemSerialPorts(ports);
    // On a lister error, the partial list is dropped and no extra ports are added.
    if (error != 0) {
        ports.clear();
        return error;
    }
    std::vector<SerialPortInfo> extra = ExtraSerialPorts();
    ports.insert(ports.end(), extra.begin(), extra.end());
    OrderSerialPorts(ports);
    return 0;
}

std::string DefaultPortName(const std::vector<SerialPortInfo>& ordered)
{
    return ordered.empty() ? std::string() : ordered.front().name;
}

std::string ResolvePortName(const std::string& stored, const std::vector<SerialPortInfo>& ordered)
{
    // A blank stored name falls back to the first listed port.
    if (Trim(stored).empty())
        return DefaultPortName(ordered);
#ifdef _WIN32
    // The original tool's names are the system's own here.
    if (ComNumber(stored))
        return stored;
#endif
    // Outside Windows, "COMn" becomes "ttyS(n-1)" when that device is listed: "COM1" gives
    // "ttyS0". Otherwise the first listed port is used. Any other name is returned unchanged,
    // whether it is listed or not.
    if (const int number = ComNumber(stored)) {
        const std::string uart = "ttyS" + std::to_string(number - 1);
        if (FindSerialPort(uart, ordered))
            return uart;
        return DefaultPortName(ordered);
    }
    return stored;
}

const SerialPortInfo* FindSerialPort(const std::string& name, const std::vector<SerialPortInfo>& ports)
{
    // Name matches, with ASCII case ignored, are searched across the whole list before the exact
    // path and link matches.
    for (const SerialPortInfo& port : ports)
        if (SameTextAscii(port.name, name))
            return &port;
    for (const SerialPortInfo& port : ports)
        if (port.path == name || std::find(port.links.begin(), port.links.end(), name) != port.links.end())
            return &port;
    return nullptr;
}

std::string DescribeSerialPort(const SerialPortInfo& port)
{
    // Gives the name alone when there is no description, otherwise the name, a separator and the
    // description.
    return port.description.empty() ? port.name : port.name + " \x96 " + port.description;
}

} // namespace brindor
