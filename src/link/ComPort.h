#pragma once
// The serial port through which every exchange with the reader passes.
//
// TComPort opens a named serial device with its line settings, writes byte
// strings, reads replies of up to a given number of bytes under a fixed
// time-out and closes the device. The operating system is reached only
// through IComDevice (link/ComDevice.h); the POSIX back end lives in
// ComPort_posix.cpp.
//
// Errors: every failure is an EComPort carrying a number (1..23) and, when a
// system call failed, the system's error code (errno here). What a failure
// leaves behind: a failed open leaves the port closed; a failed transfer
// leaves it open and usable; a setting the device refuses while open is
// stored all the same and the device keeps what it had; a setting the system
// cannot honour at all (ComFeature) is refused and not stored.
//
// Port names: a name without a slash names a device of /dev ("ttyUSB0" is
// /dev/ttyUSB0), or else a stable name of /dev/serial/by-id; a name with a
// slash is a path used as it is.

#include "base/Exceptions.h"
#include "link/ReaderPort.h"

#include <array>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindor {

class IComDevice;
class TCustomComPort;

// ---------------------------------------------------------------------------
// Enumerations. Their ordinals are stored in the settings file: never reorder.

enum class TBaudRate : std::uint8_t {
    brCustom,
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200,
    br128000,
    br256000
};
enum class TDataBits : std::uint8_t { dbFive, dbSix, dbSeven, dbEight };
enum class TStopBits : std::uint8_t { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
enum class TParityBits : std::uint8_t { prNone, prOdd, prEven, prMark, prSpace };
enum class TDTRFlowControl : std::uint8_t { dtrDisable, dtrEnable, dtrHandshake };
enum class TRTSFlowControl : std::uint8_t { rtsDisable, rtsEnable, rtsHandshake, rtsToggle };

enum class TComEvent : std::uint8_t {
    evRxChar,
    evTxEmpty,
    evRxFlag,
    evRing,
    evBreak,
    evCTS,
    evDSR,
    evError,
    evRLSD,
    evRx80Full
};
inline constexpr std::size_t kComEventCount = 10;
// A set of TComEvent, indexed by ordinal.
using TComEvents = std::bitset<kComEventCount>;

// The texts shown for each ordinal (the settings boxes list them in this order).
inline constexpr std::array<std::string_view, 16> kBaudRateTexts = {
    "Custom", "110",   "300",   "600",   "1200",  "2400",   "4800",   "9600",
    "14400",  "19200", "38400", "56000", "57600", "115200", "128000", "256000"};
inline constexpr std::array<std::string_view, 4> kDataBitsTexts = {"5", "6", "7", "8"};
inline constexpr std::array<std::string_view, 3> kStopBitsTexts = {"1", "1.5", "2"};
inline constexpr std::array<std::string_view, 5> kParityTexts = {"None", "Odd", "Even", "Mark", "Space"};

// Bit/s of each TBaudRate; 0 for brCustom, which runs at the port's custom rate.
inline constexpr std::array<std::int32_t, 16> kBaudRateValues = {
    0, 110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};

// Checked conversions from a stored integer ordinal (the settings file may
// hold anything): nothing when the ordinal is outside the table, so a bad
// value never reaches the device. The caller picks the replacement.
std::optional<TBaudRate> BaudRateFromOrdinal(std::int32_t ordinal);
std::optional<TDataBits> DataBitsFromOrdinal(std::int32_t ordinal);
std::optional<TStopBits> StopBitsFromOrdinal(std::int32_t ordinal);
std::optional<TParityBits> ParityBitsFromOrdinal(std::int32_t ordinal);

// The settings that some systems cannot honour. How each setting of the
// port reaches a POSIX terminal (ComPort_posix.cpp):
//
//   setting                      termios                                 here
//   BaudRate, CustomBaudRate     cfsetispeed/cfsetospeed (any rate)      yes
//   DataBits                     CSIZE: CS5..CS8                         yes
//   StopBits 1 / 2               CSTOPB off / on                         yes
//   StopBits 1.5 (5-bit words)   CSTOPB (a UART sends 1.5 with CS5)      yes
//   Parity none/odd/even         PARENB, PARODD                          yes
//   Parity mark/space            PARENB + CMSPAR (+ PARODD for mark)     where CMSPAR exists
//   Parity.Check                 INPCK (a byte in error reads as NUL)    yes
//   Parity.Replace, ReplaceChar  -                                       no (ParityReplace)
//   OutCTSFlow, RTS handshake    CRTSCTS                                 yes
//   XonXoffOut / XonXoffIn       IXON / IXOFF, VSTART/VSTOP              yes
//   ControlDTR, ControlRTS       TIOCMBIS/TIOCMBIC (held high or low)    enable/disable only
//   DTR handshake, RTS toggle    -                                       no (DtrHandshake, RtsToggle)
//   OutDSRFlow, DSRSensitivity   -                                       no (DsrFlow)
//   TxContinueOnXoff             -                                       no (TxContinueOnXoff)
//   DiscardNull, EventChar       -                                       no (DiscardNull, EventChar)
//   Buffer sizes                 - (the driver's own queues)             no (QueueSizes)
//   Events                       - (nothing consumes device events)      no (Events)
//   Timeouts                     poll deadlines in the back end          yes
//
// Setting one of these to anything but its default on a device that does not
// honour it raises EComPort 7 (9 for the queue sizes) with kSettingNotHonoured
// and stores nothing; the default values are always accepted.
enum class ComFeature : std::uint8_t {
    ParityReplace,
    DtrHandshake,
    RtsToggle,
    DsrFlow,
    TxContinueOnXoff,
    DiscardNull,
    EventChar,
    QueueSizes,
    Events,
};

// ---------------------------------------------------------------------------
// Errors.

// The message of each error number, 1..23 ("Unable to open com port" ...);
// the empty text for any other number.
const char* ComErrorText(int errorNumber);

class EComPort : public Exception {
public:
    // The message is the number's text, followed by " (win error code: %d)"
    // when `systemCode` is not -1.
    explicit EComPort(int errorNumber, int systemCode = -1);
    // The same error told in the program's own words (a refusal the operator
    // must understand).
    EComPort(int errorNumber, int systemCode, const std::string& message);

    int ErrorNumber() const noexcept { return m_errorNumber; }
    // The failed call's error code (errno here), or -1 when there is none.
    int SystemCode() const noexcept { return m_systemCode; }
    // A transfer failed because the device hung up or is gone (adapter
    // unplugged): the port cannot be used until it is opened again.
    bool DeviceGone() const noexcept;

private:
    int m_errorNumber;
    int m_systemCode;
};

// The error numbers raised by the port and its controls.
namespace comerror {
inline constexpr int OpenFailed = 1;
inline constexpr int WriteFailed = 2;
inline constexpr int ReadFailed = 3;
inline constexpr int LineSettingsRefused = 7;
inline constexpr int TimeoutsRefused = 8;
inline constexpr int QueueSizesRefused = 9;
inline constexpr int LinkRegistration = 18;
inline constexpr int LedStateBound = 19;
inline constexpr int PortList = 23;
} // namespace comerror

// Refusal of one and a half stop bits with a word size other than 5 (serial
// UARTs give one and a half stop bits only with 5-bit words).
extern const char* const kOneAndAHalfStopBitsNeedFiveDataBits;
// Refusal of a setting the system's serial device cannot honour.
extern const char* const kSettingNotHonoured;

// ---------------------------------------------------------------------------
// Settings objects. Each is owned by its port, lives as long as it, and sends
// every change back to it: a setter stores the value and, when it differs from
// the stored one and the port is open, re-applies its group at once.

struct ComParityValues {
    TParityBits bits = TParityBits::prNone;
    bool check = false;   // check parity of received bytes
    bool replace = false; // with check: bytes in error read as replaceChar
    char replaceChar = '\0';
};

class TComParity {
public:
    explicit TComParity(TCustomComPort& port) : m_port(port) {}
    TComParity(const TComParity&) = delete;
    TComParity& operator=(const TComParity&) = delete;

    const ComParityValues& Values() const { return m_values; }
    TParityBits Bits() const { return m_values.bits; }
    bool Check() const { return m_values.check; }
    bool Replace() const { return m_values.replace; }
    char ReplaceChar() const { return m_values.replaceChar; }

    // Raises EComPort 7 (nothing stored) for a value outside the enumeration.
    void SetBits(TParityBits bits);
    void SetCheck(bool check);
    void SetReplace(bool replace);
    void SetReplaceChar(char ch);

private:
    template <typename T> void Change(T& field, T value);
    TCustomComPort& m_port;
    ComParityValues m_values;
};

struct ComFlowValues {
    bool outCTSFlow = false;
    bool outDSRFlow = false;
    TDTRFlowControl controlDTR = TDTRFlowControl::dtrDisable;
    TRTSFlowControl controlRTS = TRTSFlowControl::rtsDisable;
    bool xonXoffOut = false;
    bool xonXoffIn = false;
    bool dsrSensitivity = false;
    bool txContinueOnXoff = false;
    char xonChar = '\x11';
    char xoffChar = '\x13';
};

class TComFlowControl {
public:
    explicit TComFlowControl(TCustomComPort& port) : m_port(port) {}
    TComFlowControl(const TComFlowControl&) = delete;
    TComFlowControl& operator=(const TComFlowControl&) = delete;

    const ComFlowValues& Values() const { return m_values; }
    bool OutCTSFlow() const { return m_values.outCTSFlow; }
    bool OutDSRFlow() const { return m_values.outDSRFlow; }
    TDTRFlowControl ControlDTR() const { return m_values.controlDTR; }
    TRTSFlowControl ControlRTS() const { return m_values.controlRTS; }
    bool XonXoffOut() const { return m_values.xonXoffOut; }
    bool XonXoffIn() const { return m_values.xonXoffIn; }
    bool DSRSensitivity() const { return m_values.dsrSensitivity; }
    bool TxContinueOnXoff() const { return m_values.txContinueOnXoff; }
    char XonChar() const { return m_values.xonChar; }
    char XoffChar() const { return m_values.xoffChar; }

    void SetOutCTSFlow(bool value);
    void SetOutDSRFlow(bool value);
    void SetControlDTR(TDTRFlowControl value);
    void SetControlRTS(TRTSFlowControl value);
    void SetXonXoffOut(bool value);
    void SetXonXoffIn(bool value);
    void SetDSRSensitivity(bool value);
    void SetTxContinueOnXoff(bool value);
    void SetXonChar(char value);
    void SetXoffChar(char value);

private:
    template <typename T> void Change(T& field, T value);
    TCustomComPort& m_port;
    ComFlowValues m_values;
};

// Milliseconds; -1 stands for "none" where the system allows it.
struct ComTimeoutValues {
    // Longest pause between two received bytes; -1: no interval time-out, and
    // bytes already waiting when a read starts are returned at once.
    std::int32_t readInterval = -1;
    // A read gives up readTotalMultiplier * count + readTotalConstant ms after
    // it started (both 0: no total time-out).
    std::int32_t readTotalMultiplier = 0;
    std::int32_t readTotalConstant = 0;
    // A write stops writeTotalMultiplier * length + writeTotalConstant ms
    // after it started (both 0: no time-out); a write cut short is no error.
    std::int32_t writeTotalMultiplier = 100;
    std::int32_t writeTotalConstant = 1000;
};

class TComTimeouts {
public:
    explicit TComTimeouts(TCustomComPort& port) : m_port(port) {}
    TComTimeouts(const TComTimeouts&) = delete;
    TComTimeouts& operator=(const TComTimeouts&) = delete;

    const ComTimeoutValues& Values() const { return m_values; }
    std::int32_t ReadInterval() const { return m_values.readInterval; }
    std::int32_t ReadTotalMultiplier() const { return m_values.readTotalMultiplier; }
    std::int32_t ReadTotalConstant() const { return m_values.readTotalConstant; }
    std::int32_t WriteTotalMultiplier() const { return m_values.writeTotalMultiplier; }
    std::int32_t WriteTotalConstant() const { return m_values.writeTotalConstant; }

    void SetReadInterval(std::int32_t ms);
    void SetReadTotalMultiplier(std::int32_t ms);
    void SetReadTotalConstant(std::int32_t ms);
    void SetWriteTotalMultiplier(std::int32_t ms);
    void SetWriteTotalConstant(std::int32_t ms);

private:
    void Change(std::int32_t& field, std::int32_t value);
    TCustomComPort& m_port;
    ComTimeoutValues m_values;
};

class TComBuffer {
public:
    explicit TComBuffer(TCustomComPort& port) : m_port(port) {}
    TComBuffer(const TComBuffer&) = delete;
    TComBuffer& operator=(const TComBuffer&) = delete;

    std::int32_t InputSize() const { return m_inputSize; }
    std::int32_t OutputSize() const { return m_outputSize; }
    // Queue sizes in bytes; an odd positive size is lowered by one.
    void SetInputSize(std::int32_t bytes);
    void SetOutputSize(std::int32_t bytes);

private:
    void Change(std::int32_t& field, std::int32_t value);
    TCustomComPort& m_port;
    std::int32_t m_inputSize = 1024;
    std::int32_t m_outputSize = 1024;
};

// ---------------------------------------------------------------------------
// Notification links: a control bound to a port registers one to follow its
// open state and to learn that the port is going away.

class TComLink {
public:
    virtual ~TComLink() = default;
    virtual void ConnectionChanged(bool /*connected*/) {}
    // The port is being destroyed; the link is already unregistered.
    virtual void PortDestroyed() {}
};

// ---------------------------------------------------------------------------
// The port.

class TCustomComPort : public IReaderPort {
public:
    // A closed port on the system's serial interface.
    TCustomComPort();
    // A closed port on `device` (tests pass a double).
    explicit TCustomComPort(std::unique_ptr<IComDevice> device);
    // Closes the port (discarding queued bytes), then tells the links.
    ~TCustomComPort() override;
    TCustomComPort(const TCustomComPort&) = delete;
    TCustomComPort& operator=(const TCustomComPort&) = delete;

    // True between a successful OpenPort and the next ClosePort.
    bool Connected() const override { return m_connected; }
    // True opens, false closes; nothing when the state does not change.
    void SetConnected(bool connected);

    // Opens the device named by Port exclusively and applies every setting.
    // Nothing when already open. Raises EComPort 1 (device missing, busy or
    // not a serial device), 7, 8 or 9; the port is then closed.
    void OpenPort() override;
    // Discards queued input and output and releases the device. Nothing when
    // already closed; never raises (a device that has vanished still closes).
    void ClosePort() override;

    // Sends every byte of `text` and returns how many went out: fewer when the
    // write time-out (100 ms * length + 1000 ms) passed first, 0 for the empty
    // text. Raises EComPort 2 when the device fails or vanishes, or when the
    // port is closed; the port stays as it was.
    std::int32_t WriteText(const std::string& text) override;
    // Reads up to `count` bytes into `dest`, which ends holding exactly the
    // bytes read. Bytes already waiting are returned at once; otherwise the
    // read ends when `count` bytes have arrived or count + 255 ms after it
    // started (with this program's time-outs), with whatever arrived,
    // possibly nothing. `count` <= 0 returns 0 at once with `dest` empty.
    // Raises EComPort 3 when the device fails or vanishes (bytes that arrived
    // before are returned first; the next read raises), or when the port is
    // closed.
    std::int32_t ReadText(std::string& dest, std::int32_t count) override;
    // As ReadText, with an interval time-out of `pause` (at least 1 ms) for
    // this read only: once a byte has come, the read also ends when no other
    // follows within `pause`. The time-out settings stay as they are (the
    // device is given the interval only while such reads follow each other).
    // Raises EComPort 8 when the device refuses the interval.
    std::int32_t ReadUntilPause(std::string& dest, std::int32_t count, std::chrono::milliseconds pause) override;
    // What the input queue holds, with what was read ahead; nothing while
    // closed or when the device cannot tell.
    std::optional<std::int32_t> InputWaiting() override;
    // What the device has read ahead; 0 while closed.
    std::int32_t ReadAhead() const override;
    // Runs `handler` every few milliseconds while a read waits with nothing
    // arriving, so the window can repaint during the reader's silences; the
    // time-outs stay as they are. The handler must not use the port (a port
    // closed by it ends the read with EComPort 3). Empty: no handler.
    void SetWaitHandler(std::function<void()> handler);

    // Setting the name while open closes the port and opens it on the new
    // name (EComPort 1 leaves it closed); while closed it is only stored.
    const std::string& Port() const { return m_port; }
    void SetPort(const std::string& name);

    // Line settings. Each setter raises EComPort 7 for a value outside its
    // enumeration (nothing stored). While open, a changed value is applied at
    // once; a refusal raises EComPort 7 with the value stored and the device
    // unchanged. One and a half stop bits go only with 5 data bits: choosing
    // them with another word size, or another word size with them, raises
    // EComPort 7 with kOneAndAHalfStopBitsNeedFiveDataBits and stores
    // nothing, so a stored combination always opens.
    TBaudRate BaudRate() const { return m_baudRate; }
    void SetBaudRate(TBaudRate rate);
    // Bit/s used for brCustom (9600 unless changed).
    std::int32_t CustomBaudRate() const { return m_customBaudRate; }
    void SetCustomBaudRate(std::int32_t bitsPerSecond);
    TDataBits DataBits() const { return m_dataBits; }
    void SetDataBits(TDataBits bits);
    TStopBits StopBits() const { return m_stopBits; }
    void SetStopBits(TStopBits bits);
    bool DiscardNull() const { return m_discardNull; }
    void SetDiscardNull(bool discard);
    char EventChar() const { return m_eventChar; }
    void SetEventChar(char ch);
    // The rate the device runs at for the current BaudRate, in bit/s.
    std::int32_t EffectiveBaudRate() const;

    // The port's name; see SetPort.
    std::string Name() const override { return m_port; }
    // Changes with every open, close, name change and line-setting change.
    std::uint64_t Generation() const override { return m_generation; }
    // Start bit, data bits, parity bit and stop bits at EffectiveBaudRate.
    double CharacterMilliseconds() const override;

    // The device events of interest. Stored only: nothing consumes events, so
    // received bytes stay queued for the next read.
    const TComEvents& Events() const { return m_events; }
    void SetEvents(const TComEvents& events);

    TComParity& Parity() { return m_parity; }
    const TComParity& Parity() const { return m_parity; }
    TComFlowControl& FlowControl() { return m_flowControl; }
    const TComFlowControl& FlowControl() const { return m_flowControl; }
    TComTimeouts& Timeouts() { return m_timeouts; }
    const TComTimeouts& Timeouts() const { return m_timeouts; }
    TComBuffer& Buffer() { return m_buffer; }
    const TComBuffer& Buffer() const { return m_buffer; }

    // Raises EComPort 18 when `link` is already registered / not registered.
    // Links are not owned.
    void RegisterLink(TComLink& link);
    void UnregisterLink(TComLink& link);

protected:
    // The steps of opening, each overridable. A class overriding
    // DestroyPortHandle must close the port in its own destructor.
    virtual void CreatePortHandle();
    virtual void DestroyPortHandle();
    // ApplyBufferSizes, ApplyLineSettings, ApplyTimeoutSettings in that order.
    virtual void SetupPort();
    // Each acts only while open (otherwise the values wait for OpenPort).
    virtual void ApplyLineSettings();
    virtual void ApplyTimeoutSettings();
    virtual void ApplyBufferSizes();

    IComDevice& Device() { return *m_device; }

private:
    friend class TComParity;
    friend class TComFlowControl;
    friend class TComTimeouts;
    friend class TComBuffer;

    template <typename T> void ChangeLineSetting(T& field, T value);
    // Raises EComPort `errorNumber` with kSettingNotHonoured when `asked`
    // is not the default and the device cannot honour `feature`.
    void RequireHonoured(ComFeature feature, bool asked, int errorNumber = 7) const;
    void NotifyConnection();
    // Gives the open device the time-out settings with `interval` as its
    // read interval, unless it holds that interval already (`always`: in
    // any case).
    void UseReadInterval(std::int32_t interval, bool always);
    // One read of the device under the time-outs it holds.
    std::int32_t ReadDevice(std::string& dest, std::int32_t count);

    std::unique_ptr<IComDevice> m_device;
    bool m_connected = false;
    std::uint64_t m_generation = 0;
    std::string m_port = "COM1";
    TBaudRate m_baudRate = TBaudRate::br9600;
    std::int32_t m_customBaudRate = 9600;
    TDataBits m_dataBits = TDataBits::dbEight;
    TStopBits m_stopBits = TStopBits::sbOneStopBit;
    bool m_discardNull = false;
    char m_eventChar = '\0';
    TComEvents m_events = TComEvents().set();
    TComParity m_parity{*this};
    TComFlowControl m_flowControl{*this};
    TComTimeouts m_timeouts{*this};
    // The read interval the open device was last given: the settings' own,
    // or the one of the last ReadUntilPause.
    std::int32_t m_deviceReadInterval = -1;
    TComBuffer m_buffer{*this};
    std::vector<TComLink*> m_links;
};

// The port as the program uses it; every setting public.
class TComPort : public TCustomComPort {
public:
    using TCustomComPort::TCustomComPort;
};

// Replaces `list` with the names of the serial ports present, as names for
// TCustomComPort::SetPort: "ttyUSB0", "ttyS0" ... plus each path of the
// environment variable BRINDOR_EXTRA_PORTS (colon-separated), as it is
// written; in the order of OrderSerialPorts (link/SerialPorts.h: extra ports,
// then USB adapters, then the others, each group in natural order). Raises
// EComPort 23 when the system's list cannot be read.
void ListSerialPorts(std::vector<std::string>& list);

} // namespace brindor
