#pragma once
// A drop-down list that shows and changes one setting of a serial port: the
// port name, speed, data bits, stop bits or parity. The operator can only
// pick listed items; with AutoApply the pick reaches the port at once, and a
// pick the port refuses is shown in the error box, after which the box shows
// the port's value again.

#include "link/ComPort.h"
#include "link/SerialPorts.h"

#include <QComboBox>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brindor {

enum class TComProperty : std::uint8_t { cpNone, cpPort, cpBaudRate, cpDataBits, cpStopBits, cpParity, cpFlowControl };

// What a box holds besides its items: the bound port, its property, and the
// pending value of each kind (the last value picked or synchronised).
struct TComSelect {
    TCustomComPort* comPort = nullptr;
    TComProperty comProperty = TComProperty::cpNone;
    bool autoApply = false;
    std::string port;
    TBaudRate baudRate = TBaudRate::br9600;
    TDataBits dataBits = TDataBits::dbEight;
    TStopBits stopBits = TStopBits::sbOneStopBit;
    TParityBits parity = TParityBits::prNone;
    std::uint8_t flowControl = 0;
};

class TComComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit TComComboBox(QWidget* parent = nullptr);
    ~TComComboBox() override;

    // The bound port (not owned), or nullptr. Binding a different port runs
    // SyncWithPort; when the bound port is destroyed the box forgets it and
    // selects its first item.
    TCustomComPort* ComPort() const { return m_select.comPort; }
    void SetComPort(TCustomComPort* port);

    // Setting the property refills the list: cpPort lists the serial ports
    // present (EnumerateSerialPorts, in its order; raising EComPort 23 when
    // the system's list cannot be read), the others the texts of their
    // enumeration, cpNone and cpFlowControl nothing. A filled list is then
    // synchronised with the bound port, or shows its first item when there
    // is none. A port item's text is the port's name (what the port and the
    // settings take); the open list shows its description beside it, and so
    // does the item's tool tip.
    TComProperty ComProperty() const { return m_select.comProperty; }
    void SetComProperty(TComProperty property);

    bool AutoApply() const { return m_select.autoApply; }
    void SetAutoApply(bool autoApply) { m_select.autoApply = autoApply; }

    // The selected item's text; the empty text when nothing is selected.
    std::string Text() const;
    // Selects the item of that text, without regard to case; nothing changes
    // when there is none.
    void SetText(const std::string& text);

    // Selects the item showing the bound port's value of the property, or
    // nothing (an empty field) when no item shows it, for instance a port
    // name the system does not list. A port named by one of its stable links
    // (/dev/serial/by-id/...) selects the device's item. Nothing happens
    // without a port.
    void SyncWithPort();

    const TComSelect& Pending() const { return m_select; }

    // The ports listed by the last refill (cpPort only).
    const std::vector<SerialPortInfo>& Ports() const { return m_ports; }

    // cpPort: lists the ports present again, keeping the port's own value
    // selected; the list is read anew each time the box is opened, so an
    // adapter plugged in after the start is there. Raises EComPort 23.
    void RefreshPorts();

    // Refreshes the port list before opening it (a failure is shown in the
    // error box and the old list opens).
    void showPopup() override;

signals:
    // After each refill of a port list: whether any port is present.
    void PortsListed(bool anyPort);

private:
    class PortLink;

    int FindItem(const std::string& text) const;
    void ItemPicked(int index);
    bool StorePending(const std::string& text);
    void ApplyPending();
    std::string PortValueText() const;

    void FillPorts(std::vector<SerialPortInfo> ports);

    TComSelect m_select;
    std::unique_ptr<PortLink> m_link;
    std::vector<SerialPortInfo> m_ports;
};

} // namespace brindor
