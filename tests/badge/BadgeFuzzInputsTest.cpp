// The inputs kept for the badge fuzz harness (its seed corpus and every input
// that once broke it) replayed through the harness's own property check.

#include "fuzz/Properties.h"
#include "support/FuzzInputs.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace brindor::test {
namespace {

class BadgeFuzzInputs : public ::testing::TestWithParam<FuzzInput> {};

TEST_P(BadgeFuzzInputs, HoldTheProperties)
{
    EXPECT_NO_THROW(fuzz::CheckBadge(GetParam().bytes)) << HexDump(GetParam().bytes.substr(0, 256));
}

INSTANTIATE_TEST_SUITE_P(Kept, BadgeFuzzInputs, ::testing::ValuesIn(FuzzInputs("badge", "badge")), FuzzInputName());

} // namespace
} // namespace brindor::test
