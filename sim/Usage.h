#pragma once
// What `xk40-sim --help` prints (UTF-8, for a terminal), and the faults the
// simulator can play, by the names --fault takes.

#include <string_view>

namespace brindor::sim {

// Every fault name --fault accepts (with or without its ":" arguments).
inline constexpr std::string_view kFaultNames[] = {
    "silent", "ct-only-y", "not-xk40",  "garbage", "endless",  "unplug",
    "pause",  "mute",      "unplug-on", "noise",   "in-noise", "swap",
};

extern const char* const kUsage;

} // namespace brindor::sim
