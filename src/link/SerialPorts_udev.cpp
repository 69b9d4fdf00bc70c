// The system's serial devices on Linux, from the device manager's library
// (libudev): the tty devices that have a parent device, described from the
// device database (maker, model and serial number of a USB adapter) or,
// where no device manager runs (a container), from the USB device's own
// attributes.

#include "link/SerialPorts.h"

#include "base/Win1252.h"

#include <libudev.h>

#include <cerrno>
#include <initializer_list>
#include <memory>
#include <string>

namespace brindor {

namespace {

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T> using UdevPtr = std::unique_ptr<T, UdevDeleter>;

std::string Text(const char* value)
{
    return value ? std::string(value) : std::string();
}

std::string Property(udev_device* device, const char* name)
{
    return device ? Text(udev_device_get_property_value(device, name)) : std::string();
}

std::string Attribute(udev_device* device, const char* name)
{
    return device ? Text(udev_device_get_sysattr_value(device, name)) : std::string();
}

// The database's names use "_" for blanks (ID_VENDOR=Prolific_Technology_Inc.).
std::string Readable(std::string text)
{
    for (char& c : text)
        if (c == '_')
            c = ' ';
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

std::string FirstOf(std::initializer_list<std::string> candidates)
{
    for (const std::string& candidate : candidates)
        if (!candidate.empty())
            return candidate;
    return {};
}

std::string Describe(udev_device* tty, udev_device* usb)
{
    const std::string vendor = FirstOf({Property(tty, "ID_VENDOR_FROM_DATABASE"), Readable(Property(tty, "ID_VENDOR")),
                                        Attribute(usb, "manufacturer")});
    const std::string model = FirstOf(
        {Property(tty, "ID_MODEL_FROM_DATABASE"), Readable(Property(tty, "ID_MODEL")), Attribute(usb, "product")});
    const std::string serial = FirstOf({Property(tty, "ID_SERIAL_SHORT"), Attribute(usb, "serial")});
    // "FTDI FT232R USB UART", but not "Prolific Prolific USB-Serial".
    std::string text = model.find(vendor) == std::string::npos ? vendor : std::string();
    if (!model.empty())
        text += (text.empty() ? "" : " ") + model;
    if (!serial.empty())
        text += (text.empty() ? "" : " ") + ("(" + serial + ")");
    if (text.empty() && !usb)
        return "port s\xE9rie int\xE9gr\xE9";
    return Utf8ToWin1252(text);
}

} // namespace

int ListSystemSerialPorts(std::vector<SerialPortInfo>& ports)
{
    ports.clear();
    UdevPtr<udev> context(udev_new());
    if (!context)
        return errno ? errno : ENOMEM;
    UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(context.get()));
    if (!enumerate)
        return errno ? errno : ENOMEM;
    if (const int rc = udev_enumerate_add_match_subsystem(enumerate.get(), "tty"); rc < 0)
        return -rc;
    if (const int rc = udev_enumerate_scan_devices(enumerate.get()); rc < 0)
        return -rc;

    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get()))
    {
        UdevPtr<udev_device> tty(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!tty)
            continue;
        // Consoles and pseudo-terminals have no parent device.
        const char* node = udev_device_get_devnode(tty.get());
        if (!node || !udev_device_get_parent(tty.get()))
            continue;
        // The board's driver registers ports whether or not a UART answers;
        // an absent one has the port type 0 (unknown).
        if (Attribute(tty.get(), "type") == "0")
            continue;
        // Not owned: the parent lives as long as the tty device.
        udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty.get(), "usb", "usb_device");

        SerialPortInfo port;
        port.name = Text(udev_device_get_sysname(tty.get()));
        port.path = node;
        port.isUsb = usb != nullptr;
        port.description = Describe(tty.get(), usb);
        udev_list_entry* link = nullptr;
        udev_list_entry_foreach(link, udev_device_get_devlinks_list_entry(tty.get()))
        {
            port.links.push_back(udev_list_entry_get_name(link));
        }
        ports.push_back(std::move(port));
    }
    return 0;
}

} // namespace brindor
