/*
 * Implements the serial port on top of an IComDevice. Settings setters store values and push them
 * to the device only while the port is open. Opening applies queue sizes, line settings and
 * time-outs in that order, and reads and writes turn device error codes into EComPort. The parity,
 * flow-control, time-out and buffer objects each forward a changed value to their owning port's
 * Apply method. A generation counter is bumped on every open, close, port-name change or
 * line-setting change, and registered links are told of each connection change and of the port's
 * destruction.
 */
#include "link/ComPort.h"

#include "base/Convert.h"
#include "link/ComDevice.h"
#include "link/SerialPorts.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

namespace brindor {

// ---------------------------------------------------------------------------
// Ordinals and errors

namespace {

// The table is used only for its size: an ordinal in [0, N) is cast to the enum and anything else
// gives nullopt; with four entries, both 4 and -1 give nullopt.
template <typename E, std::size_t N>
std::optional<E> FromOrdinal(std::int32_t ordinal, const std::array<std::string_view, N>&)
{
    if (ordinal < 0 || ordinal >= static_cast<std::int32_t>(N))
        return std::nullopt;
    return static_cast<E>(ordinal);
}

// Stores `value` in `field`; true when that changed it.
template <typename T> bool StoreChanged(T& field, T value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

// Rejects enum values cast from out-of-range integers before they can reach the device.
template <typename E, std::size_t N> bool InTable(E value, const std::array<std::string_view, N>&)
{
    return static_cast<std::size_t>(value) < N;
}

// The texts of the error numbers 1..23, kept as the port has always worded
// them: callers and logs match on them.
constexpr std::array<const char*, 23> kComErrorTexts = {
    "Unable to open com port",
    "WriteFile function failed",
    "ReadFile function failed",
    "Invalid Async parameter",
    "PurgeComm function failed",
    "Unable to get async status",
    "SetCommState function failed",
    "SetCommTimeouts failed",
    "SetupComm function failed",
    "ClearCommError function failed",
    "GetCommModemStatus function failed",
    "EscapeCommFunction function failed",
    "TransmitCommChar function failed",
    "Cannot set property while connected",
    "EnumPorts function failed",
    "Failed to store settings",
    "Failed to load settings",
    "Link (un)registration failed",
    "Cannot change led state if ComPort is selected",
    "Cannot wait for event if event thread is created",
    "WaitForEvent method failed",
    "A component is linked to OnRxBuf event",
    "Registry error",
};

std::string ComErrorMessage(int errorNumber, int systemCode)
{
    std::string message = ComErrorText(errorNumber);
    // -1 means there is no system code; otherwise it is appended, so error number 3 with code 5
    // gives "ReadFile function failed (win error code: 5)".
    if (systemCode != -1) {
        char code[48];
        std::snprintf(code, sizeof code, " (win error code: %d)", systemCode);
        message += code;
    }
    return message;
}

} // namespace

std::optional<TBaudRate> BaudRateFromOrdinal(std::int32_t ordinal)
{
    return FromOrdinal<TBaudRate>(ordinal, kBaudRateTexts);
}

std::optional<TDataBits> DataBitsFromOrdinal(std::int32_t ordinal)
{
    return FromOrdinal<TDataBits>(ordinal, kDataBitsTexts);
}

std::optional<TStopBits> StopBitsFromOrdinal(std::int32_t ordinal)
{
    return FromOrdinal<TStopBits>(ordinal, kStopBitsTexts);
}

std::optional<TParityBits> ParityBitsFromOrdinal(std::int32_t ordinal)
{
    return FromOrdinal<TParityBits>(ordinal, kParityTexts);
}

const char* ComErrorText(int errorNumber)
{
    // Numbers outside 1..23 give an empty text rather than failing.
    if (errorNumber < 1 || errorNumber > static_cast<int>(kComErrorTexts.size()))
        return "";
    return kComErrorTexts[static_cast<std::size_t>(errorNumber - 1)];
}

EComPort::EComPort(int errorNumber, int systemCode)
    : Exception(ComErrorMessage(errorNumber, systemCode)), m_errorNumber(errorNumber), m_systemCode(systemCode)
{
}

EComPort::EComPort(int errorNumber, int systemCode, const std::string& message)
    : Exception(message), m_errorNumber(errorNumber), m_systemCode(systemCode)
{
}

bool EComPort::DeviceGone() const noexcept
{
    // Only failed reads and writes can mean the device went away; open or settings errors carrying
    // the same system code do not count.
    return (m_errorNumber == comerror::WriteFailed || m_errorNumber == comerror::ReadFailed) &&
           IsDeviceGoneCode(m_systemCode);
}

const char* const kOneAndAHalfStopBitsNeedFiveDataBits =
    "1.5 bit de stop n'est possible qu'avec une longueur de mot de 5 : la valeur pr\xE9"
    "c\xE9"
    "dente est conserv\xE9"
    "e. Choisissez 1 ou 2 bits de stop pour une autre longueur de mot";
const char* const kSettingNotHonoured =
    "Ce r\xE9glage du port s\xE9rie n'existe pas sur ce syst\xE8me : il est refus\xE9 et la valeur pr\xE9"
    "c\xE9"
    "dente est conserv\xE9"
    "e";

// ---------------------------------------------------------------------------
// Settings objects

template <typename T> void TComParity::Change(T& field, T value)
{
    // The value is stored before the device call, so if the open port refuses it the exception
    // propagates with the new value kept; an unchanged value makes no device call.
    if (StoreChanged(field, value))
        m_port.ApplyLineSettings();
}

void TComParity::SetBits(TParityBits bits)
{
    if (!InTable(bits, kParityTexts))
        throw EComPort(comerror::LineSettingsRefused, EINVAL);
    Change(m_values.bits, bits);
}
void TComParity::SetCheck(bool check)
{
    Change(m_values.check, check);
}
void TComParity::SetReplace(bool replace)
{
    // Only turning the feature on needs the device's support; false always passes the check.
    m_port.RequireHonoured(ComFeature::ParityReplace, replace);
    Change(m_values.replace, replace);
}
void TComParity::SetReplaceChar(char ch)
{
    // A NUL replacement character counts as not asking for replacement.
    m_port.RequireHonoured(ComFeature::ParityReplace, ch != '\0');
    Change(m_values.replaceChar, ch);
}

template <typename T> void TComFlowControl::Change(T& field, T value)
{
    if (StoreChanged(field, value))
        m_port.ApplyLineSettings();
}

void TComFlowControl::SetOutCTSFlow(bool value)
{
    Change(m_values.outCTSFlow, value);
}
void TComFlowControl::SetOutDSRFlow(bool value)
{
    m_port.RequireHonoured(ComFeature::DsrFlow, value);
    Change(m_values.outDSRFlow, value);
}
void TComFlowControl::SetControlDTR(TDTRFlowControl value)
{
    // Values past the last known mode are rejected, and the feature check applies to the handshake
    // mode alone.
    if (static_cast<int>(value) > static_cast<int>(TDTRFlowControl::dtrHandshake))
        throw EComPort(comerror::LineSettingsRefused, EINVAL);
    m_port.RequireHonoured(ComFeature::DtrHandshake, value == TDTRFlowControl::dtrHandshake);
    Change(m_values.controlDTR, value);
}
void TComFlowControl::SetControlRTS(TRTSFlowControl value)
{
    if (static_cast<int>(value) > static_cast<int>(TRTSFlowControl::rtsToggle))
        throw EComPort(comerror::LineSettingsRefused, EINVAL);
    m_port.RequireHonoured(ComFeature::RtsToggle, value == TRTSFlowControl::rtsToggle);
    Change(m_values.controlRTS, value);
}
void TComFlowControl::SetXonXoffOut(bool value)
{
    Change(m_values.xonXoffOut, value);
}
void TComFlowControl::SetXonXoffIn(bool value)
{
    Change(m_values.xonXoffIn, value);
}
void TComFlowControl::SetDSRSensitivity(bool value)
{
    m_port.RequireHonoured(ComFeature::DsrFlow, value);
    Change(m_values.dsrSensitivity, value);
}
void TComFlowControl::SetTxContinueOnXoff(bool value)
{
    m_port.RequireHonoured(ComFeature::TxContinueOnXoff, value);
    Change(m_values.txContinueOnXoff, value);
}
void TComFlowControl::SetXonChar(char value)
{
    Change(m_values.xonChar, value);
}
void TComFlowControl::SetXoffChar(char value)
{
    Change(m_values.xoffChar, value);
}

void TComTimeouts::Change(std::int32_t& field, std::int32_t value)
{
    if (StoreChanged(field, value))
        m_port.ApplyTimeoutSettings();
}

void TComTimeouts::SetReadInterval(std::int32_t ms)
{
    Change(m_values.readInterval, ms);
}
void TComTimeouts::SetReadTotalMultiplier(std::int32_t ms)
{
    Change(m_values.readTotalMultiplier, ms);
}
void TComTimeouts::SetReadTotalConstant(std::int32_t ms)
{
    Change(m_values.readTotalConstant, ms);
}
void TComTimeouts::SetWriteTotalMultiplier(std::int32_t ms)
{
    Change(m_values.writeTotalMultiplier, ms);
}
void TComTimeouts::SetWriteTotalConstant(std::int32_t ms)
{
    Change(m_values.writeTotalConstant, ms);
}

void TComBuffer::Change(std::int32_t& field, std::int32_t value)
{
    // Odd positive sizes are rounded down, so 4097 becomes 4096; zero and negative values are
    // stored as given.
    if (value > 0 && value % 2 != 0)
        --value;
    if (StoreChanged(field, value))
        m_port.ApplyBufferSizes();
}

void TComBuffer::SetInputSize(std::int32_t bytes)
{
    // The check uses the size rounded down to even, as Change will store it: 1024 or 1025 never
    // needs QueueSizes support, while any other size does.
    m_port.RequireHonoured(ComFeature::QueueSizes, bytes - bytes % 2 != 1024, comerror::QueueSizesRefused);
    Change(m_inputSize, bytes);
}
void TComBuffer::SetOutputSize(std::int32_t bytes)
{
    m_port.RequireHonoured(ComFeature::QueueSizes, bytes - bytes % 2 != 1024, comerror::QueueSizesRefused);
    Change(m_outputSize, bytes);
}

// ---------------------------------------------------------------------------
// Opening and closing

TCustomComPort::TCustomComPort() : TCustomComPort(CreateComDevice()) {}

TCustomComPort::TCustomComPort(std::unique_ptr<IComDevice> device) : m_device(std::move(device)) {}

// The link list is taken out and emptied before PortDestroyed runs, so the links see a port with
// no registrations.
TCustomComPort::~TCustomComPort()
{
    ClosePort();
    const std::vector<TComLink*> links = std::move(m_links);
    m_links.clear();
    for (TComLink* link : links)
        link->PortDestroyed();
}

void TCustomComPort::SetConnected(bool connected)
{
    if (connected)
        OpenPort();
    else
        ClosePort();
}

void TCustomComPort::OpenPort()
{
    if (m_connected)
        return;
    CreatePortHandle();
    // Set before SetupPort because each Apply method returns early while the port is not
    // connected.
    m_connected = true;
    ++m_generation;
    try {
        SetupPort();
    } catch (...) {
        DestroyPortHandle();
        m_connected = false;
        throw;
    }
    NotifyConnection();
}

void TCustomComPort::ClosePort()
{
    if (!m_connected)
        return;
    DestroyPortHandle();
    m_connected = false;
    ++m_generation;
    NotifyConnection();
}

void TCustomComPort::CreatePortHandle()
{
    // A non-zero code from Open is a system error, such as EBUSY for a device another program
    // holds.
    if (const int code = m_device->Open(m_port))
        throw EComPort(comerror::OpenFailed, code);
}

void TCustomComPort::DestroyPortHandle()
{
    m_device->Close();
}

void TCustomComPort::SetupPort()
{
    ApplyBufferSizes();
    ApplyLineSettings();
    ApplyTimeoutSettings();
}

// ---------------------------------------------------------------------------
// Applying the settings

void TCustomComPort::ApplyLineSettings()
{
    // Every changed line setting passes here, open or not.
    ++m_generation;
    if (!m_connected)
        return;
    ComLineSettings line;
    line.baudRate = EffectiveBaudRate();
    // Data-bit ordinals count up from 5, so ordinal 3 gives 8 bits.
    line.dataBits = 5 + static_cast<int>(m_dataBits);
    line.stopBits = m_stopBits;
    line.parity = m_parity.Values();
    line.flow = m_flowControl.Values();
    line.discardNull = m_discardNull;
    line.eventChar = m_eventChar;
    // Both flow-control limits are a quarter of the input queue, giving 256 bytes for a 1024-byte
    // queue.
    line.xonLimit = m_buffer.InputSize() / 4;
    line.xoffLimit = m_buffer.InputSize() / 4;
    if (const int code = m_device->SetLine(line))
        throw EComPort(comerror::LineSettingsRefused, code);
}

void TCustomComPort::ApplyTimeoutSettings()
{
    if (!m_connected)
        return;
    // Passing true forces the device call, since the other time-out fields may have changed while
    // the interval did not.
    UseReadInterval(m_timeouts.ReadInterval(), true);
}

void TCustomComPort::UseReadInterval(std::int32_t interval, bool always)
{
    // m_deviceReadInterval caches what the device last accepted, so repeated reads with the same
    // interval skip the system call; it is updated only after the device accepts the values.
    if (!always && interval == m_deviceReadInterval)
        return;
    ComTimeoutValues values = m_timeouts.Values();
    values.readInterval = interval;
    if (const int code = m_device->SetTimeouts(values))
        throw EComPort(comerror::TimeoutsRefused, code);
    m_deviceReadInterval = interval;
}

void TCustomComPort::ApplyBufferSizes()
{
    if (!m_connected)
        return;
    if (const int code = m_device->SetQueueSizes(m_buffer.InputSize(), m_buffer.OutputSize()))
        throw EComPort(comerror::QueueSizesRefused, code);
}

double TCustomComPort::CharacterMilliseconds() const
{
    // Counts one start bit plus the data, parity and stop bits; at 9600 bit/s with 8 data bits, no
    // parity and one stop bit that is 10 bits, about 1.04 ms per character. A non-positive rate
    // gives 0.
    const double stopBits = m_stopBits == TStopBits::sbOneStopBit     ? 1.0
                            : m_stopBits == TStopBits::sbOne5StopBits ? 1.5
                                                                      : 2.0;
    const double parityBits = m_parity.Bits() == TParityBits::prNone ? 0.0 : 1.0;
    const double bits = 1.0 + (5 + static_cast<int>(m_dataBits)) + parityBits + stopBits;
    const std::int32_t rate = EffectiveBaudRate();
    return rate > 0 ? bits * 1000.0 / rate : 0.0;
}

std::int32_t TCustomComPort::EffectiveBaudRate() const
{
    // The custom rate is used only when brCustom is selected; every other choice indexes
    // kBaudRateValues by its ordinal.
    if (m_baudRate == TBaudRate::brCustom)
        return m_customBaudRate;
    return kBaudRateValues[static_cast<std::size_t>(m_baudRate)];
}

template <typename T> void TCustomComPort::ChangeLineSetting(T& field, T value)
{
    if (StoreChanged(field, value))
        ApplyLineSettings();
}

void TCustomComPort::SetBaudRate(TBaudRate rate)
{
    if (!InTable(rate, kBaudRateTexts))
        throw EComPort(comerror::LineSettingsRefused, EINVAL);
    ChangeLineSetting(m_baudRate, rate);
}

void TCustomComPort::SetCustomBaudRate(std::int32_t bitsPerSecond)
{
    if (bitsPerSecond <= 0)
        throw EComPort(comerror::LineSettingsRefused, EINVAL);
    // The new custom rate is always stored, but it reaches the device only while brCustom is the
    // selected rate.
    if (StoreChanged(m_customBaudRate, bitsPerSecond) && m_baudRate == TBaudRate::brCustom)
        ApplyLineSettings();
}

void TCustomComPort::SetDataBits(TDataBits bits)
{
    if (!InTable(bits, kDataBitsTexts))
        throw EComPort(comerror::LineSettingsRefused, EINVAL);
    // 1.5 stop bits requires 5 data bits, and the check runs from whichever side changes second.
    // To move from 8 data bits to 1.5 stop bits, set 5 data bits first; a rejected value is not
    // stored.
    if (m_stopBits == TStopBits::sbOne5StopBits && bits != TDataBits::dbFive)
        throw EComPort(comerror::LineSettingsRefused, EINVAL, kOneAndAHalfStopBitsNeedFiveDataBits);
    ChangeLineSetting(m_dataBits, bits);
}

void TCustomComPort::SetStopBits(TStopBits bits)
{
    if (!InTable(bits, kStopBitsTexts))
        throw EComPort(comerror::LineSettingsRefused, EINVAL);
    if (bits == TStopBits::sbOne5StopBits && m_dataBits != TDataBits::dbFive)
        throw EComPort(comerror::LineSettingsRefused, EINVAL, kOneAndAHalfStopBitsNeedFiveDataBits);
    ChangeLineSetting(m_stopBits, bits);
}

void TCustomComPort::SetDiscardNull(bool discard)
{
    RequireHonoured(ComFeature::DiscardNull, discard);
    ChangeLineSetting(m_discardNull, discard);
}
void TCustomComPort::SetEventChar(char ch)
{
    RequireHonoured(ComFeature::EventChar, ch != '\0');
    ChangeLineSetting(m_eventChar, ch);
}

void TCustomComPort::SetEvents(const TComEvents& events)
{
    // Asking for a subset of events needs the Events feature, while selecting every event does
    // not; events are only stored and are not sent to the device.
    RequireHonoured(ComFeature::Events, !events.all());
    m_events = events;
}

void TCustomComPort::RequireHonoured(ComFeature feature, bool asked, int errorNumber) const
{
    // A request with asked false never throws here, so turning a feature off is never refused by
    // this check.
    if (asked && !m_device->Honours(feature))
        throw EComPort(errorNumber, EINVAL, kSettingNotHonoured);
}

void TCustomComPort::SetPort(const std::string& name)
{
    if (!StoreChanged(m_port, name))
        return;
    // Bumped even while the port is closed. When it is open, the port is closed and reopened on
    // the new name; an open failure leaves it closed and the exception propagates.
    ++m_generation;
    if (m_connected) {
        ClosePort();
        OpenPort();
    }
}

// ---------------------------------------------------------------------------
// Transfers

std::int32_t TCustomComPort::WriteText(const std::string& text)
{
    if (!m_connected)
        throw EComPort(comerror::WriteFailed, EBADF);
    // An empty text returns 0 without a device call; otherwise the count may fall short of the
    // size when the write time-out passed.
    if (text.empty())
        return 0;
    const ComTransfer done = m_device->Write(text.data(), static_cast<std::int32_t>(text.size()));
    if (done.error)
        throw EComPort(comerror::WriteFailed, done.error);
    return done.count;
}

std::int32_t TCustomComPort::ReadText(std::string& dest, std::int32_t count)
{
    dest.clear();
    if (!m_connected)
        throw EComPort(comerror::ReadFailed, EBADF);
    if (count <= 0)
        return 0;
    // Passing false restores the settings' own interval if ReadUntilPause changed it, and makes no
    // device call otherwise.
    UseReadInterval(m_timeouts.ReadInterval(), false);
    return ReadDevice(dest, count);
}

std::int32_t TCustomComPort::ReadUntilPause(std::string& dest, std::int32_t count, std::chrono::milliseconds pause)
{
    dest.clear();
    if (!m_connected)
        throw EComPort(comerror::ReadFailed, EBADF);
    if (count <= 0)
        return 0;
    // An interval of the settings' own that is shorter stays.
    auto interval = static_cast<std::int32_t>(std::clamp<long long>(pause.count(), 1, 24 * 3600 * 1000));
    if (m_timeouts.ReadInterval() > 0)
        interval = std::min(interval, m_timeouts.ReadInterval());
    UseReadInterval(interval, false);
    return ReadDevice(dest, count);
}

std::optional<std::int32_t> TCustomComPort::InputWaiting()
{
    if (!m_connected)
        return std::nullopt;
    const std::int32_t waiting = m_device->InputWaiting();
    // A closed port and a device that cannot tell both give nullopt.
    if (waiting < 0)
        return std::nullopt;
    return waiting;
}

std::int32_t TCustomComPort::ReadAhead() const
{
    return m_connected ? m_device->ReadAhead() : 0;
}

std::int32_t TCustomComPort::ReadDevice(std::string& dest, std::int32_t count)
{
    // The string is grown to count for the device to fill, then shrunk to the bytes actually read;
    // on error it is left empty.
    dest.resize(static_cast<std::size_t>(count));
    const ComTransfer done = m_device->Read(dest.data(), count);
    if (done.error) {
        dest.clear();
        throw EComPort(comerror::ReadFailed, done.error);
    }
    dest.resize(static_cast<std::size_t>(done.count));
    return done.count;
}

void TCustomComPort::SetWaitHandler(std::function<void()> handler)
{
    m_device->SetWaitHandler(std::move(handler));
}

// ---------------------------------------------------------------------------
// Links and the port list

void TCustomComPort::RegisterLink(TComLink& link)
{
    // Registering the same link twice throws LinkRegistration, as does unregistering a link that
    // was never registered.
    if (std::find(m_links.begin(), m_links.end(), &link) != m_links.end())
        throw EComPort(comerror::LinkRegistration);
    m_links.push_back(&link);
}

void TCustomComPort::UnregisterLink(TComLink& link)
{
    const auto found = std::find(m_links.begin(), m_links.end(), &link);
    if (found == m_links.end())
        throw EComPort(comerror::LinkRegistration);
    m_links.erase(found);
}

void TCustomComPort::NotifyConnection()
{
    // Iterates a copy, so a link may register or unregister during its callback.
    const std::vector<TComLink*> links = m_links;
    for (TComLink* link : links)
        link->ConnectionChanged(m_connected);
}

void ListSerialPorts(std::vector<std::string>& list)
{
    std::vector<SerialPortInfo> ports;
    // The list is cleared only after enumeration succeeds, so on failure the caller's list keeps
    // its old contents.
    if (const int code = EnumerateSerialPorts(ports))
        throw EComPort(comerror::PortList, code);
    list.clear();
    for (const SerialPortInfo& port : ports)
        list.push_back(port.name);
}

} // namespace brindor
