// The inputs kept for the readout fuzz harness (its seed corpus and every input
// that once broke it) replayed through the harness's own property check.

#include "fuzz/Properties.h"
#include "support/FuzzInputs.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace brindor::test {
namespace {

class ReadoutFuzzInputs : public ::testing::TestWithParam<FuzzInput> {};

TEST_P(ReadoutFuzzInputs, HoldTheProperties)
{
    EXPECT_NO_THROW(fuzz::CheckReadout(GetParam().bytes)) << HexDump(GetParam().bytes.substr(0, 256));
}

INSTANTIATE_TEST_SUITE_P(Kept, ReadoutFuzzInputs, ::testing::ValuesIn(FuzzInputs("readout", "operations")),
                         FuzzInputName());

} // namespace
} // namespace brindor::test
