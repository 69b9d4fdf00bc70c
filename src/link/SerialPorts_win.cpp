// The system's serial ports on Windows: the communications ports the
// registry lists under HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM
// (one value per port present, its data the port's name, "COM3"), each
// described by the name the device manager shows for it ("USB Serial Port",
// "Prolific USB-to-Serial Comm Port") when the device installation API
// knows the port, and marked as a USB adapter when its device sits on USB.

#include "link/SerialPorts.h"

#include "base/Platform_win.h"
#include "base/Win1252.h"

#include <windows.h>

#include <devguid.h>
#include <setupapi.h>

#include <map>
#include <string>

namespace brindor {

namespace {

struct DeviceManagerEntry {
    std::string friendlyName; // UTF-8, " (COMn)" left out
    bool isUsb = false;
};

std::string RegistryText(HKEY key, const wchar_t* valueName)
{
    wchar_t buffer[256] = {};
    DWORD size = sizeof buffer - sizeof(wchar_t);
    DWORD type = 0;
    if (::RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    return platform::win::Utf8(buffer);
}

std::string DeviceProperty(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property)
{
    wchar_t buffer[512] = {};
    if (!::SetupDiGetDeviceRegistryPropertyW(devices, &device, property, nullptr, reinterpret_cast<BYTE*>(buffer),
                                             sizeof buffer - sizeof(wchar_t), nullptr))
        return {};
    return platform::win::Utf8(buffer);
}

// The ports of the "Ports (COM & LPT)" class, by port name ("COM3").
std::map<std::string, DeviceManagerEntry> DeviceManagerPorts()
{
    std::map<std::string, DeviceManagerEntry> ports;
    const HDEVINFO devices = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE)
        return ports;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        const HKEY key = ::SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        const std::string portName = RegistryText(key, L"PortName");
        ::RegCloseKey(key);
        if (portName.empty())
            continue;
        DeviceManagerEntry entry;
        entry.friendlyName = DeviceProperty(devices, device, SPDRP_FRIENDLYNAME);
        const std::string suffix = " (" + portName + ")";
        if (entry.friendlyName.size() > suffix.size() &&
            entry.friendlyName.compare(entry.friendlyName.size() - suffix.size(), suffix.size(), suffix) == 0)
            entry.friendlyName.resize(entry.friendlyName.size() - suffix.size());
        const std::string enumerator = DeviceProperty(devices, device, SPDRP_ENUMERATOR_NAME);
        // FTDI's driver puts its ports on a bus of its own, above USB.
        entry.isUsb = enumerator == "USB" || enumerator == "FTDIBUS" || enumerator == "USBSER";
        ports[portName] = entry;
    }
    ::SetupDiDestroyDeviceInfoList(devices);
    return ports;
}

} // namespace

int ListSystemSerialPorts(std::vector<SerialPortInfo>& ports)
{
    ports.clear();
    HKEY key = nullptr;
    const LONG opened = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key);
    // The key exists only while at least one port is present.
    if (opened == ERROR_FILE_NOT_FOUND)
        return 0;
    if (opened != ERROR_SUCCESS)
        return static_cast<int>(opened);

    const std::map<std::string, DeviceManagerEntry> described = DeviceManagerPorts();
    LONG result = ERROR_SUCCESS;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256] = {};
        wchar_t data[256] = {};
        DWORD nameSize = 256;
        DWORD dataSize = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        result = ::RegEnumValueW(key, index, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataSize);
        if (result == ERROR_NO_MORE_ITEMS) {
            result = ERROR_SUCCESS;
            break;
        }
        if (result != ERROR_SUCCESS)
            break;
        if (type != REG_SZ || data[0] == L'\0')
            continue;
        SerialPortInfo port;
        port.name = platform::win::Utf8(data);
        port.path = "\\\\.\\" + port.name;
        // The kernel's device ("\Device\Serial0", "\Device\VCP0") as another
        // name of the port.
        port.links.push_back(platform::win::Utf8(name));
        if (const auto found = described.find(port.name); found != described.end()) {
            port.description = Utf8ToWin1252(found->second.friendlyName);
            port.isUsb = found->second.isUsb;
        }
        ports.push_back(std::move(port));
    }
    ::RegCloseKey(key);
    if (result != ERROR_SUCCESS) {
        ports.clear();
        return static_cast<int>(result);
    }
    return 0;
}

} // namespace brindor
