// The simulator's help is the only manual many people read: every fault the
// simulator can play must be there, and every name there must be taken.

#include "sim/SimulatedReader.h"
#include "sim/Usage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

namespace brindor {
namespace {

TEST(SimulatorHelp, NamesEveryFaultItTakesAndTakesEveryFaultItNames)
{
    const std::string usage = sim::kUsage;
    // One form of each fault that the parser must accept, arguments included.
    const struct {
        std::string_view name;
        const char* form;
    } forms[] = {
        {"silent", "silent"},          {"ct-only-y", "ct-only-y"}, {"not-xk40", "not-xk40"},     {"garbage", "garbage"},
        {"endless", "endless"},        {"unplug", "unplug:40"},    {"pause", "pause:100:500:3"}, {"mute", "mute:CW"},
        {"unplug-on", "unplug-on:SH"}, {"noise", "noise:9"},       {"in-noise", "in-noise:2"},   {"swap", "swap:3"},
    };
    ASSERT_EQ(std::size(forms), std::size(sim::kFaultNames)) << "a fault without a form here";
    for (const auto& form : forms) {
        SCOPED_TRACE(form.form);
        EXPECT_NE(std::find(std::begin(sim::kFaultNames), std::end(sim::kFaultNames), form.name),
                  std::end(sim::kFaultNames));
        EXPECT_TRUE(sim::ParseFault(form.form).has_value());
        EXPECT_NE(usage.find("  " + std::string(form.name)), std::string::npos) << "missing from --help";
    }
    EXPECT_FALSE(sim::ParseFault("unplugged").has_value());
    // The two pace forms.
    EXPECT_NE(usage.find("Nbaud"), std::string::npos);
    EXPECT_EQ(sim::ParsePace("19200baud"), 1920.0);
    EXPECT_EQ(sim::ParsePace("500"), 500.0);
    EXPECT_FALSE(sim::ParsePace("fast").has_value());
}

} // namespace
} // namespace brindor
