// The serial device on Windows: the communications API on an overlapped
// handle of "\\.\COMn".
//
// Habits kept on purpose:
// - the device is opened exclusively (no sharing), existing devices only,
//   for overlapped transfers; its queues are emptied at open and at close,
//   and the line settings found at open are given back at close;
// - the device-control block is filled field by field from the port's
//   settings, every other field zero; the five time-outs go to the system as
//   they are, -1 as MAXDWORD ("none");
// - every transfer is started overlapped and waited for; a read waits in
//   slices between which the wait handler runs, the system's time-outs
//   deciding when it ends;
// - bytes already waiting in the input queue (ClearCommError) are the whole
//   answer of a read, taken in one call with whatever else is waiting (up
//   to kReadAhead bytes) and served from memory: a readout asks for 20 bytes
//   at a time;
// - a device that has vanished (adapter unplugged) fails its transfers with
//   one of the codes of IsDeviceGoneCode; a line that answers a read with
//   nothing long before the read's time-out, and then no longer answers the
//   status query, counts as vanished too (Wine's ports on a pseudo-terminal
//   end that way), so a caller never repeats empty reads forever.
//
// Error codes are the system's (GetLastError), as the messages
// " (win error code: %d)" show them.

#include "link/ComPort_win.h"

#include "base/Platform_win.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>

namespace brindor {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The longest wait of a read between two calls of the wait handler.
// Short enough that a window repainting from the handler never waits more
// than one frame (16 ms at 60 Hz), its own work included.
constexpr DWORD kWaitSliceMs = 4;

// Bytes one call may take from the input queue ahead of the callers' counts.
constexpr DWORD kReadAhead = 4096;

// "COM5" is "\\.\COM5" (the only way to reach COM10 and above); a name that
// already starts with "\\" is used as it is.
std::wstring DevicePath(const std::string& portName)
{
    if (portName.rfind("\\\\", 0) == 0)
        return platform::win::Wide(portName);
    return L"\\\\.\\" + platform::win::Wide(portName);
}

DWORD TimeoutValue(std::int32_t ms)
{
    return ms == -1 ? MAXDWORD : static_cast<DWORD>(std::max(ms, 0));
}

// One overlapped transfer: the system's structure zeroed, with a manual-reset
// event of its own.
class Transfer {
public:
    Transfer() { m_overlapped.hEvent = ::CreateEventW(nullptr, TRUE, TRUE, nullptr); }
    ~Transfer()
    {
        if (m_overlapped.hEvent)
            ::CloseHandle(m_overlapped.hEvent);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    bool Valid() const { return m_overlapped.hEvent != nullptr; }
    OVERLAPPED* Get() { return &m_overlapped; }
    HANDLE Event() const { return m_overlapped.hEvent; }

private:
    OVERLAPPED m_overlapped{};
};

} // namespace

DCB win::DeviceControlBlock(const ComLineSettings& line)
{
    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = static_cast<DWORD>(line.baudRate);
    dcb.ByteSize = static_cast<BYTE>(line.dataBits);
    dcb.Parity = static_cast<BYTE>(line.parity.bits); // NOPARITY .. SPACEPARITY, in the same order
    dcb.StopBits = static_cast<BYTE>(line.stopBits);  // ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS
    dcb.XonLim = static_cast<WORD>(std::clamp(line.xonLimit, 0, 0xFFFF));
    dcb.XoffLim = static_cast<WORD>(std::clamp(line.xoffLimit, 0, 0xFFFF));
    dcb.XonChar = line.flow.xonChar;
    dcb.XoffChar = line.flow.xoffChar;
    dcb.EvtChar = line.eventChar;
    dcb.fBinary = TRUE;
    dcb.fParity = line.parity.check ? TRUE : FALSE;
    if (line.parity.check && line.parity.replace) {
        dcb.fErrorChar = TRUE;
        dcb.ErrorChar = line.parity.replaceChar;
    }
    dcb.fNull = line.discardNull ? TRUE : FALSE;
    dcb.fOutxCtsFlow = line.flow.outCTSFlow ? TRUE : FALSE;
    dcb.fOutxDsrFlow = line.flow.outDSRFlow ? TRUE : FALSE;
    dcb.fDtrControl = static_cast<DWORD>(line.flow.controlDTR); // DTR_CONTROL_DISABLE, _ENABLE, _HANDSHAKE
    dcb.fRtsControl = static_cast<DWORD>(line.flow.controlRTS); // RTS_CONTROL_DISABLE, _ENABLE, _HANDSHAKE, _TOGGLE
    dcb.fDsrSensitivity = line.flow.dsrSensitivity ? TRUE : FALSE;
    dcb.fTXContinueOnXoff = line.flow.txContinueOnXoff ? TRUE : FALSE;
    dcb.fOutX = line.flow.xonXoffOut ? TRUE : FALSE;
    dcb.fInX = line.flow.xonXoffIn ? TRUE : FALSE;
    dcb.fAbortOnError = FALSE;
    return dcb;
}

COMMTIMEOUTS win::TimeoutBlock(const ComTimeoutValues& timeouts)
{
    COMMTIMEOUTS values{};
    values.ReadIntervalTimeout = TimeoutValue(timeouts.readInterval);
    values.ReadTotalTimeoutMultiplier = TimeoutValue(timeouts.readTotalMultiplier);
    values.ReadTotalTimeoutConstant = TimeoutValue(timeouts.readTotalConstant);
    values.WriteTotalTimeoutMultiplier = TimeoutValue(timeouts.writeTotalMultiplier);
    values.WriteTotalTimeoutConstant = TimeoutValue(timeouts.writeTotalConstant);
    return values;
}

namespace {

class WinComDevice final : public IComDevice {
public:
    ~WinComDevice() override { Close(); }

    int Open(const std::string& portName) override;
    void Close() override;
    bool IsOpen() const override { return m_handle != INVALID_HANDLE_VALUE; }
    int SetQueueSizes(std::int32_t inputBytes, std::int32_t outputBytes) override;
    int SetLine(const ComLineSettings& line) override;
    int SetTimeouts(const ComTimeoutValues& timeouts) override;
    ComTransfer Write(const char* data, std::int32_t size) override;
    ComTransfer Read(char* dest, std::int32_t count) override;
    std::int32_t InputWaiting() override
    {
        int error = 0;
        const long queued = IsOpen() ? Waiting(error) : -1;
        return queued < 0 ? -1
                          : static_cast<std::int32_t>(m_aheadEnd - m_aheadBegin) + static_cast<std::int32_t>(queued);
    }
    std::int32_t ReadAhead() const override { return static_cast<std::int32_t>(m_aheadEnd - m_aheadBegin); }
    void SetWaitHandler(std::function<void()> handler) override { m_whileWaiting = std::move(handler); }

private:
    // Waits for `transfer` and fetches its outcome: bytes moved, or the
    // error. Runs the wait handler between slices when `sliced`; a port
    // closed by the handler ends the transfer with ERROR_INVALID_HANDLE.
    ComTransfer Complete(Transfer& transfer, bool sliced);
    // Starts and completes one overlapped read of `count` bytes into `dest`.
    ComTransfer ReadOnce(char* dest, DWORD count, bool sliced);
    // The number of bytes waiting in the input queue, or -1 with `error` set.
    long Waiting(int& error) const;
    std::int32_t TakeAhead(char* dest, std::int32_t count);

    HANDLE m_handle = INVALID_HANDLE_VALUE;
    DCB m_saved{};
    bool m_haveSaved = false;
    ComTimeoutValues m_timeouts;
    std::function<void()> m_whileWaiting;
    std::unique_ptr<char[]> m_ahead = std::make_unique<char[]>(kReadAhead);
    std::size_t m_aheadBegin = 0;
    std::size_t m_aheadEnd = 0;
};

int WinComDevice::Open(const std::string& portName)
{
    if (IsOpen())
        return ERROR_BUSY;
    if (portName.empty())
        return ERROR_FILE_NOT_FOUND;
    m_handle = ::CreateFileW(DevicePath(portName).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
    if (m_handle == INVALID_HANDLE_VALUE)
        return static_cast<int>(::GetLastError());
    // Something that opens but is no communications device (a file given
    // by its full name): refused as such.
    m_saved.DCBlength = sizeof m_saved;
    if (!::GetCommState(m_handle, &m_saved)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
        return static_cast<int>(error != ERROR_SUCCESS ? error : ERROR_INVALID_FUNCTION);
    }
    m_haveSaved = true;
    // A fresh open starts with empty queues, whatever the line carried
    // while nobody listened.
    ::PurgeComm(m_handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    m_aheadBegin = m_aheadEnd = 0;
    return 0;
}

void WinComDevice::Close()
{
    if (!IsOpen())
        return;
    // Each step may fail on a device that has vanished; the handle is
    // released whatever happens.
    ::PurgeComm(m_handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    if (m_haveSaved)
        ::SetCommState(m_handle, &m_saved);
    ::CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
    m_haveSaved = false;
    m_aheadBegin = m_aheadEnd = 0;
}

int WinComDevice::SetQueueSizes(std::int32_t inputBytes, std::int32_t outputBytes)
{
    if (!IsOpen())
        return ERROR_INVALID_HANDLE;
    if (!::SetupComm(m_handle, static_cast<DWORD>(std::max(inputBytes, 0)),
                     static_cast<DWORD>(std::max(outputBytes, 0))))
        return static_cast<int>(::GetLastError());
    return 0;
}

int WinComDevice::SetLine(const ComLineSettings& line)
{
    if (!IsOpen())
        return ERROR_INVALID_HANDLE;
    if (line.baudRate <= 0 || line.dataBits < 5 || line.dataBits > 8)
        return ERROR_INVALID_PARAMETER;
    DCB dcb = win::DeviceControlBlock(line);
    if (!::SetCommState(m_handle, &dcb))
        return static_cast<int>(::GetLastError());
    return 0;
}

int WinComDevice::SetTimeouts(const ComTimeoutValues& timeouts)
{
    if (!IsOpen())
        return ERROR_INVALID_HANDLE;
    COMMTIMEOUTS values = win::TimeoutBlock(timeouts);
    if (!::SetCommTimeouts(m_handle, &values))
        return static_cast<int>(::GetLastError());
    m_timeouts = timeouts;
    return 0;
}

ComTransfer WinComDevice::Complete(Transfer& transfer, bool sliced)
{
    for (;;) {
        const DWORD waited = ::WaitForSingleObject(transfer.Event(), sliced ? kWaitSliceMs : INFINITE);
        if (waited == WAIT_OBJECT_0)
            break;
        if (waited != WAIT_TIMEOUT)
            return {0, static_cast<int>(::GetLastError())};
        m_whileWaiting();
        if (!IsOpen()) {
            // Closed by the handler: closing aborted the transfer, whose
            // structure must outlive it.
            ::WaitForSingleObject(transfer.Event(), 1000);
            return {0, ERROR_INVALID_HANDLE};
        }
    }
    DWORD moved = 0;
    if (!::GetOverlappedResult(m_handle, transfer.Get(), &moved, FALSE)) {
        // A transfer ended by its time-out completes with the status
        // "time-out", which is a success; some implementations of the call
        // (Wine's) report it as the error ERROR_TIMEOUT all the same.
        const DWORD error = ::GetLastError();
        if (error != ERROR_TIMEOUT)
            return {static_cast<std::int32_t>(moved), static_cast<int>(error)};
        moved = static_cast<DWORD>(transfer.Get()->InternalHigh);
    }
    return {static_cast<std::int32_t>(moved), 0};
}

ComTransfer WinComDevice::ReadOnce(char* dest, DWORD count, bool sliced)
{
    Transfer transfer;
    if (!transfer.Valid())
        return {0, static_cast<int>(::GetLastError())};
    ::ResetEvent(transfer.Event());
    DWORD got = 0;
    if (!::ReadFile(m_handle, dest, count, &got, transfer.Get())) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING)
            return {0, static_cast<int>(error)};
    }
    return Complete(transfer, sliced);
}

long WinComDevice::Waiting(int& error) const
{
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(m_handle, &errors, &status)) {
        error = static_cast<int>(::GetLastError());
        return -1;
    }
    return static_cast<long>(status.cbInQue);
}

std::int32_t WinComDevice::TakeAhead(char* dest, std::int32_t count)
{
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(m_aheadEnd - m_aheadBegin, count));
    std::memcpy(dest, m_ahead.get() + m_aheadBegin, static_cast<std::size_t>(n));
    m_aheadBegin += static_cast<std::size_t>(n);
    if (m_aheadBegin == m_aheadEnd)
        m_aheadBegin = m_aheadEnd = 0;
    return n;
}

ComTransfer WinComDevice::Read(char* dest, std::int32_t count)
{
    if (!IsOpen())
        return {0, ERROR_INVALID_HANDLE};
    if (count <= 0)
        return {0, 0};

    // Bytes received before a failure are returned; the failure, which
    // lasts, is reported by the next read.
    std::int32_t got = TakeAhead(dest, count);
    if (got == count)
        return {got, 0};
    int error = 0;
    const long waiting = Waiting(error);
    if (waiting < 0)
        return got > 0 ? ComTransfer{got, 0} : ComTransfer{0, error};
    if (waiting > 0) {
        // Everything waiting, in one call, into the read-ahead buffer (which
        // is empty here: a read takes from it before asking the device).
        const auto ask = static_cast<DWORD>(std::min<long>(waiting, kReadAhead));
        const ComTransfer ahead = ReadOnce(m_ahead.get(), ask, false);
        if (ahead.error != 0)
            return got > 0 ? ComTransfer{got, 0} : ComTransfer{0, ahead.error};
        m_aheadBegin = 0;
        m_aheadEnd = static_cast<std::size_t>(ahead.count);
        got += TakeAhead(dest + got, count - got);
    }
    // Bytes already waiting are the whole answer when no interval time-out
    // is set, as the system gives them.
    if (got == count || (got > 0 && m_timeouts.readInterval == -1))
        return {got, 0};

    // Nothing waiting: the system's read, under the system's time-outs.
    const auto started = SteadyClock::now();
    const ComTransfer rest = ReadOnce(dest + got, static_cast<DWORD>(count - got), static_cast<bool>(m_whileWaiting));
    if (rest.error != 0)
        return got > 0 ? ComTransfer{got, 0} : ComTransfer{0, rest.error};
    got += rest.count;
    if (got == 0) {
        // Nothing at all, long before the read's time-out: a line that has
        // hung up. The status query tells a live device from a vanished one.
        const long long total = static_cast<long long>(std::max(m_timeouts.readTotalMultiplier, 0)) * count +
                                std::max(m_timeouts.readTotalConstant, 0);
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started).count();
        if (total > 0 && elapsed * 4 < total) {
            int gone = 0;
            if (Waiting(gone) < 0)
                return {0, gone};
            DWORD modem = 0;
            if (!::GetCommModemStatus(m_handle, &modem))
                return {0, static_cast<int>(::GetLastError())};
        }
    }
    return {got, 0};
}

ComTransfer WinComDevice::Write(const char* data, std::int32_t size)
{
    if (!IsOpen())
        return {0, ERROR_INVALID_HANDLE};
    if (size <= 0)
        return {0, 0};
    Transfer transfer;
    if (!transfer.Valid())
        return {0, static_cast<int>(::GetLastError())};
    ::ResetEvent(transfer.Event());
    // A private copy of the bytes for the time of the transfer.
    const std::unique_ptr<char[]> copy = std::make_unique<char[]>(static_cast<std::size_t>(size));
    std::memcpy(copy.get(), data, static_cast<std::size_t>(size));
    DWORD written = 0;
    if (!::WriteFile(m_handle, copy.get(), static_cast<DWORD>(size), &written, transfer.Get())) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING)
            return {0, static_cast<int>(error)};
    }
    // A write cut short by its time-out completes with fewer bytes: no error.
    return Complete(transfer, false);
}

} // namespace

std::unique_ptr<IComDevice> CreateComDevice()
{
    return std::make_unique<WinComDevice>();
}

bool IsDeviceGoneCode(int systemCode)
{
    // What the drivers answer a transfer on an adapter that was pulled out
    // (ERROR_ACCESS_DENIED and ERROR_BAD_COMMAND for most USB adapters,
    // ERROR_OPERATION_ABORTED for a transfer cut by the removal) or on a
    // device that is no longer there.
    switch (systemCode) {
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_NOT_READY:
    case ERROR_GEN_FAILURE:
    case ERROR_OPERATION_ABORTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case 433: // ERROR_NO_SUCH_DEVICE
    case ERROR_IO_DEVICE:
    case ERROR_BROKEN_PIPE:
    case ERROR_FILE_NOT_FOUND:
        return true;
    default:
        return false;
    }
}

} // namespace brindor
