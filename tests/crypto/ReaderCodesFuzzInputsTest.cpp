// The inputs kept for the reader_codes fuzz harness (its seed corpus and every input
// that once broke it) replayed through the harness's own property check.

#include "fuzz/Properties.h"
#include "support/FuzzInputs.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace brindor::test {
namespace {

class ReaderCodesFuzzInputs : public ::testing::TestWithParam<FuzzInput> {};

TEST_P(ReaderCodesFuzzInputs, HoldTheProperties)
{
    EXPECT_NO_THROW(fuzz::CheckReaderCodes(GetParam().bytes)) << HexDump(GetParam().bytes.substr(0, 256));
}

INSTANTIATE_TEST_SUITE_P(Kept, ReaderCodesFuzzInputs, ::testing::ValuesIn(FuzzInputs("reader_codes", "crypto")),
                         FuzzInputName());

} // namespace
} // namespace brindor::test
