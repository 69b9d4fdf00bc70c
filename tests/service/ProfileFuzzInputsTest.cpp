// The inputs kept for the profile fuzz harness (its seed corpus and every input
// that once broke it) replayed through the harness's own property check.

#include "fuzz/Properties.h"
#include "support/FuzzInputs.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace brindor::test {
namespace {

class ProfileFuzzInputs : public ::testing::TestWithParam<FuzzInput> {};

TEST_P(ProfileFuzzInputs, HoldTheProperties)
{
    EXPECT_NO_THROW(fuzz::CheckProfile(GetParam().bytes)) << HexDump(GetParam().bytes.substr(0, 256));
}

INSTANTIATE_TEST_SUITE_P(Kept, ProfileFuzzInputs, ::testing::ValuesIn(FuzzInputs("profile", "app")), FuzzInputName());

} // namespace
} // namespace brindor::test
