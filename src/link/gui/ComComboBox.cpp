/*
 * A drop-down bound to one property of a TCustomComPort. SetComProperty fills the items, either
 * from the enumeration's texts or, for cpPort, through FillPorts from the serial ports present.
 * SetComPort registers a PortLink so the port can clear the binding when it is destroyed.
 * SyncWithPort selects the item that shows the port's current value and records it as pending. An
 * operator's pick goes through ItemPicked and StorePending into m_select, and with AutoApply
 * ApplyPending sends it to the port. m_ports and the items stay in the same order after each
 * refill.
 */
#include "link/gui/ComComboBox.h"

#include "base/Convert.h"
#include "base/Dialogs.h"
#include "base/gui/QtText.h"
#include "link/PortErrors.h"

#include <QAbstractItemView>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>
#include <optional>
#include <vector>

namespace brindor {

namespace {

// Relies on the texts being in enumeration order, so index i is enumerator i: a match at texts[2]
// gives static_cast<E>(2). Text matching no entry (empty included) yields the fallback.
template <typename E, std::size_t N>
E OrdinalOfText(const std::string& text, const std::array<std::string_view, N>& texts, E fallback)
{
    for (std::size_t i = 0; i < N; ++i)
        if (SameTextAscii(text, std::string(texts[i])))
            return static_cast<E>(i);
    return fallback;
}

template <std::size_t N> std::vector<std::string> Texts(const std::array<std::string_view, N>& texts)
{
    return {texts.begin(), texts.end()};
}

// The inverse of OrdinalOfText: the enumerator's underlying value is the index, so it must be
// below N.
template <typename E, std::size_t N> std::string TextOf(E value, const std::array<std::string_view, N>& texts)
{
    return std::string(texts[static_cast<std::size_t>(value)]);
}

// Where a port item keeps its description.
constexpr int kDescriptionRole = Qt::UserRole + 1;

// The open list shows each port's description after its name; the closed
// box shows the name alone, which is what fits its width.
class PortItemDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // Only the rows of the open list pass through the delegate, so the closed box keeps the bare
    // name. A port with an empty description shows its name alone.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const QString description = index.data(kDescriptionRole).toString();
        if (!description.isEmpty())
            option->text += QStringLiteral("  \u2013  ") + description;
    }
};

} // namespace

// Tells the box when its port goes away.
class TComComboBox::PortLink final : public TComLink {
public:
    explicit PortLink(TComComboBox& box) : m_box(box) {}
    // Clears the binding without UnregisterLink, because the port is going away. A programmatic
    // setCurrentIndex does not emit activated, so nothing is applied.
    void PortDestroyed() override
    {
        m_box.m_select.comPort = nullptr;
        if (m_box.count() > 0)
            m_box.setCurrentIndex(0);
    }

private:
    TComComboBox& m_box;
};

// Only activated (an operator's pick) is connected, so refills and SyncWithPort never reach
// ApplyPending.
TComComboBox::TComComboBox(QWidget* parent) : QComboBox(parent), m_link(std::make_unique<PortLink>(*this))
{
    setEditable(false);
    connect(this, &QComboBox::activated, this, [this](int index) { ItemPicked(index); });
}

// The link dies with the box, so the port must stop holding it.
TComComboBox::~TComComboBox()
{
    if (m_select.comPort)
        m_select.comPort->UnregisterLink(*m_link);
}

// Rebinding the same port does nothing, not even a sync. The link is registered with at most one
// port at a time. Binding nullptr leaves the current selection as it is.
void TComComboBox::SetComPort(TCustomComPort* port)
{
    if (port == m_select.comPort)
        return;
    if (m_select.comPort)
        m_select.comPort->UnregisterLink(*m_link);
    m_select.comPort = port;
    if (port)
        port->RegisterLink(*m_link);
    SyncWithPort();
}

void TComComboBox::SetComProperty(TComProperty property)
{
    // comProperty is set before the ports are listed, so when EComPort is raised it already reads
    // cpPort while the old items and m_ports remain.
    m_select.comProperty = property;
    std::vector<std::string> items;
    switch (property) {
    case TComProperty::cpPort: {
        std::vector<SerialPortInfo> ports;
        if (const int code = EnumerateSerialPorts(ports))
            throw EComPort(comerror::PortList, code);
        FillPorts(std::move(ports));
        return;
    }
    case TComProperty::cpBaudRate:
        items = Texts(kBaudRateTexts);
        break;
    case TComProperty::cpDataBits:
        items = Texts(kDataBitsTexts);
        break;
    case TComProperty::cpStopBits:
        items = Texts(kStopBitsTexts);
        break;
    case TComProperty::cpParity:
        items = Texts(kParityTexts);
        break;
    case TComProperty::cpNone:
    case TComProperty::cpFlowControl:
        break; // no box of the program lists flow control
    }
    clear();
    for (const std::string& item : items)
        addItem(ToQt(item));
    // cpNone and cpFlowControl end here with an emptied box.
    if (count() == 0)
        return;
    if (m_select.comPort)
        SyncWithPort();
    else
        setCurrentIndex(0);
}

// Item i describes m_ports[i]. The delegate is installed once, with the box as its parent, and
// later refills find it already in place.
void TComComboBox::FillPorts(std::vector<SerialPortInfo> ports)
{
    m_ports = std::move(ports);
    if (!dynamic_cast<PortItemDelegate*>(itemDelegate()))
        setItemDelegate(new PortItemDelegate(this));
    clear();
    for (const SerialPortInfo& port : m_ports) {
        addItem(ToQt(port.name));
        const int index = count() - 1;
        setItemData(index, ToQt(port.description), kDescriptionRole);
        setItemData(index, ToQt(DescribeSerialPort(port)), Qt::ToolTipRole);
    }
    if (count() > 0) {
        if (m_select.comPort)
            SyncWithPort();
        else
            setCurrentIndex(0);
    }
    // Emitted even for an empty list, so a listener can react to the last adapter being unplugged.
    emit PortsListed(!m_ports.empty());
}

void TComComboBox::RefreshPorts()
{
    if (m_select.comProperty != TComProperty::cpPort)
        return;
    std::vector<SerialPortInfo> ports;
    if (const int code = EnumerateSerialPorts(ports))
        throw EComPort(comerror::PortList, code);
    // The port's own value stays selected; without a port, the item shown.
    const std::string shown = Text();
    FillPorts(std::move(ports));
    if (!m_select.comPort && !shown.empty())
        SetText(shown);
}

void TComComboBox::showPopup()
{
    if (m_select.comProperty == TComProperty::cpPort) {
        try {
            RefreshPorts();
        } catch (const EComPort& error) {
            // Caught so that the popup still opens with the previous list.
            Dialogs().ShowError(ComErrorBoxText(error, m_select.comPort ? m_select.comPort->Port() : ""));
        }
        // Wide enough for the descriptions, which the box itself has no room for.
        const int widest = view()->sizeHintForColumn(0) + view()->verticalScrollBar()->sizeHint().width();
        // Never narrower than the box itself. The view's size hint goes through the delegate, so
        // it includes the descriptions.
        view()->setMinimumWidth(std::max(width(), widest));
    }
    QComboBox::showPopup();
}

std::string TComComboBox::Text() const
{
    const int index = currentIndex();
    // currentIndex is -1 when nothing is selected.
    return index < 0 ? std::string() : FromQt(itemText(index));
}

void TComComboBox::SetText(const std::string& text)
{
    if (const int index = FindItem(text); index >= 0)
        setCurrentIndex(index);
}

int TComComboBox::FindItem(const std::string& text) const
{
    // Returns the first item that matches, ignoring ASCII case, or -1.
    for (int i = 0; i < count(); ++i)
        if (SameTextAscii(FromQt(itemText(i)), text))
            return i;
    return -1;
}

std::string TComComboBox::PortValueText() const
{
    // Requires a bound port. SyncWithPort checks for one before calling.
    const TCustomComPort& port = *m_select.comPort;
    switch (m_select.comProperty) {
    case TComProperty::cpPort:
        return port.Port();
    case TComProperty::cpBaudRate:
        return TextOf(port.BaudRate(), kBaudRateTexts);
    case TComProperty::cpDataBits:
        return TextOf(port.DataBits(), kDataBitsTexts);
    case TComProperty::cpStopBits:
        return TextOf(port.StopBits(), kStopBitsTexts);
    case TComProperty::cpParity:
        return TextOf(port.Parity().Bits(), kParityTexts);
    case TComProperty::cpNone:
    case TComProperty::cpFlowControl:
        break;
    }
    return {};
}

void TComComboBox::SyncWithPort()
{
    if (!m_select.comPort)
        return;
    // Port names are found first by their exact text, ignoring case. A port set to "/dev/ttyUSB0"
    // or to a by-id link falls through to FindSerialPort, which maps it to the item "ttyUSB0".
    int index = FindItem(PortValueText());
    if (index < 0 && m_select.comProperty == TComProperty::cpPort)
        if (const SerialPortInfo* port = FindSerialPort(PortValueText(), m_ports))
            index = FindItem(port->name);
    if (index >= 0)
        StorePending(FromQt(itemText(index)));
    // When index is -1 the field is left empty and the pending value is not updated.
    setCurrentIndex(index);
}

void TComComboBox::ItemPicked(int index)
{
    // cpNone and cpFlowControl store nothing, so nothing is applied for them.
    if (!StorePending(index < 0 ? std::string() : FromQt(itemText(index))))
        return;
    // Without AutoApply, or without a port, the pick stays pending and can be read through
    // Pending().
    if (m_select.autoApply && m_select.comPort)
        ApplyPending();
}

// The item's text as the pending value of the property: the text itself for
// a port, else the ordinal of that text, or the fallback when none has it.
bool TComComboBox::StorePending(const std::string& text)
{
    switch (m_select.comProperty) {
    case TComProperty::cpPort:
        m_select.port = text;
        break;
    case TComProperty::cpBaudRate:
        m_select.baudRate = OrdinalOfText(text, kBaudRateTexts, TBaudRate::br9600);
        break;
    case TComProperty::cpDataBits:
        m_select.dataBits = OrdinalOfText(text, kDataBitsTexts, TDataBits::dbEight);
        break;
    case TComProperty::cpStopBits:
        m_select.stopBits = OrdinalOfText(text, kStopBitsTexts, TStopBits::sbOneStopBit);
        break;
    case TComProperty::cpParity:
        m_select.parity = OrdinalOfText(text, kParityTexts, TParityBits::prNone);
        break;
    case TComProperty::cpNone:
    case TComProperty::cpFlowControl:
        return false;
    }
    return true;
}

void TComComboBox::ApplyPending()
{
    // A refused pick is shown, then the box shows what the port holds: the
    // previous value when the port stored nothing (one and a half stop bits
    // with a word size other than 5), the picked one when it stored it.
    try {
        TCustomComPort& port = *m_select.comPort;
        switch (m_select.comProperty) {
        case TComProperty::cpPort:
            port.SetPort(m_select.port);
            break;
        case TComProperty::cpBaudRate:
            port.SetBaudRate(m_select.baudRate);
            break;
        case TComProperty::cpDataBits:
            port.SetDataBits(m_select.dataBits);
            break;
        case TComProperty::cpStopBits:
            port.SetStopBits(m_select.stopBits);
            break;
        case TComProperty::cpParity:
            port.Parity().SetBits(m_select.parity);
            break;
        case TComProperty::cpNone:
        case TComProperty::cpFlowControl:
            break;
        }
    } catch (const EComPort& error) {
        Dialogs().ShowError(ComErrorBoxText(error, m_select.comPort->Port()));
        // Also resets the pending value to what the port holds, so a later ApplyPending does not
        // send the refused value again.
        SyncWithPort();
    } catch (const Exception& error) {
        Dialogs().ShowError(ErrorBoxText(error.Message()));
        SyncWithPort();
    }
}

} // namespace brindor
