#pragma once
// Cases shared by the tests that run against the simulated reader: the line a
// passage gives and every rate of the baud table. Header only: the tests that
// include it link the simulator and the serial port themselves.

#include "link/ComPort.h"
#include "sim/SimulatedReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

namespace brindor::test {

// The memo line of a passage whose badge field is shown as stored (a reader
// of version "32", no CRIC or proximity form).
inline std::string LineOf(const sim::Passage& p)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d-%02d/%02d-", p.hour, p.minute, p.day, p.month);
    return text + p.badge;
}

// One rate of the baud table and the line's speed in baud (the custom rate
// runs at 9600).
struct SpeedCase {
    TBaudRate rate;
    int baud;
};

inline void PrintTo(const SpeedCase& c, std::ostream* os)
{
    *os << c.baud;
}

// Every rate of the baud table, for INSTANTIATE_TEST_SUITE_P.
inline auto EveryBaudRate()
{
    return ::testing::Values(SpeedCase{TBaudRate::brCustom, 9600}, SpeedCase{TBaudRate::br110, 110},
                             SpeedCase{TBaudRate::br300, 300}, SpeedCase{TBaudRate::br600, 600},
                             SpeedCase{TBaudRate::br1200, 1200}, SpeedCase{TBaudRate::br2400, 2400},
                             SpeedCase{TBaudRate::br4800, 4800}, SpeedCase{TBaudRate::br9600, 9600},
                             SpeedCase{TBaudRate::br14400, 14400}, SpeedCase{TBaudRate::br19200, 19200},
                             SpeedCase{TBaudRate::br38400, 38400}, SpeedCase{TBaudRate::br56000, 56000},
                             SpeedCase{TBaudRate::br57600, 57600}, SpeedCase{TBaudRate::br115200, 115200},
                             SpeedCase{TBaudRate::br128000, 128000}, SpeedCase{TBaudRate::br256000, 256000});
}

// "br9600", "br110", ...: the case named after the box's text.
inline std::string SpeedCaseName(const ::testing::TestParamInfo<SpeedCase>& c)
{
    return "br" + std::string(kBaudRateTexts[static_cast<int>(c.param.rate)]);
}

} // namespace brindor::test
