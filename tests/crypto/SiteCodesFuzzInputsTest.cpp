// The inputs kept for the sitecodes fuzz harness (its seed corpus and every input
// that once broke it) replayed through the harness's own property check.

#include "fuzz/Properties.h"
#include "support/FuzzInputs.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace brindor::test {
namespace {

class SiteCodesFuzzInputs : public ::testing::TestWithParam<FuzzInput> {};

TEST_P(SiteCodesFuzzInputs, HoldTheProperties)
{
    EXPECT_NO_THROW(fuzz::CheckSiteCodes(GetParam().bytes)) << HexDump(GetParam().bytes.substr(0, 256));
}

INSTANTIATE_TEST_SUITE_P(Kept, SiteCodesFuzzInputs, ::testing::ValuesIn(FuzzInputs("sitecodes", "crypto")),
                         FuzzInputName());

} // namespace
} // namespace brindor::test
