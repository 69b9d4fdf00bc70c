#pragma once
// The operating system's side of the serial port: what TCustomComPort needs of
// a serial device, one back end per system (ComPort_posix.cpp here).
//
// Every call returns 0 on success or the system's error code (errno here);
// TCustomComPort turns codes into EComPort. A device object serves one open
// at a time and is reused across opens.

#include "link/ComPort.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace brindor {

// Everything ApplyLineSettings hands to the device.
struct ComLineSettings {
    std::int32_t baudRate = 9600; // bit/s; any positive rate, standard or not
    int dataBits = 8;             // 5..8
    TStopBits stopBits = TStopBits::sbOneStopBit;
    ComParityValues parity;
    ComFlowValues flow;
    bool discardNull = false;
    char eventChar = '\0';
    std::int32_t xonLimit = 256; // bytes; the input queue size / 4
    std::int32_t xoffLimit = 256;
};

// The outcome of a transfer: the bytes moved and 0, or the error code (the
// count is then meaningless).
struct ComTransfer {
    std::int32_t count = 0;
    int error = 0;
};

class IComDevice {
public:
    virtual ~IComDevice() = default;

    // Opens an existing serial device for reading and writing, exclusively:
    // a device another program holds is refused (EBUSY). `portName` without
    // a slash names a device of /dev, or else a stable name of
    // /dev/serial/by-id; the empty name is no device (ENOENT).
    virtual int Open(const std::string& portName) = 0;
    // Discards queued input and output, gives the device back the line
    // settings it had before Open and releases it. Never fails: a device that
    // has vanished is released all the same.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;

    virtual int SetQueueSizes(std::int32_t inputBytes, std::int32_t outputBytes) = 0;
    virtual int SetLine(const ComLineSettings& line) = 0;
    // Kept for the following reads and writes; see ComTimeoutValues.
    virtual int SetTimeouts(const ComTimeoutValues& timeouts) = 0;

    // Writes all `size` bytes unless the write time-out passes first.
    virtual ComTransfer Write(const char* data, std::int32_t size) = 0;
    // Reads up to `count` (> 0) bytes into `dest` under the read time-outs.
    // A device that has vanished (adapter unplugged) is an error, never an
    // endless stream of empty reads; bytes received before the failure are
    // returned first and the next read reports it.
    virtual ComTransfer Read(char* dest, std::int32_t count) = 0;
    // Bytes received and not read yet (the input queue, with what the device
    // has read ahead), without waiting; -1 when the device cannot tell.
    virtual std::int32_t InputWaiting() { return -1; }
    // Bytes the device has already taken from the driver and no read has
    // returned yet: the next read of that many is served without waiting
    // and without a system call. 0 for a device that reads nothing ahead.
    virtual std::int32_t ReadAhead() const { return 0; }

    // `handler` runs every few milliseconds while a read waits with nothing
    // arriving (never while bytes flow), so the owner's window can stay
    // alive; the read's time-outs are unchanged. A device that cannot wait in
    // slices ignores it.
    virtual void SetWaitHandler(std::function<void()> /*handler*/) {}

    // Whether this system's device can do what `feature` asks for. A port
    // refuses a setting its device cannot honour (see ComFeature) rather
    // than storing it and doing nothing.
    virtual bool Honours(ComFeature /*feature*/) const { return true; }
};

// The system's serial device.
std::unique_ptr<IComDevice> CreateComDevice();

// True for the error codes of a device that hung up or disappeared under a
// transfer (as opposed to a transfer refused for another reason).
bool IsDeviceGoneCode(int systemCode);

} // namespace brindor
