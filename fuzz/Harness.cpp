// One libFuzzer harness: BRINDOR_FUZZ_CHECK names the property check of
// fuzz/Properties.h that every input goes through. A broken property or an
// exception that escapes against the code's contract stops the run with the
// input saved by libFuzzer.

#include "fuzz/Properties.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    try {
        brindor::fuzz::BRINDOR_FUZZ_CHECK(input);
    } catch (const brindor::fuzz::PropertyViolation& violation) {
        std::fprintf(stderr, "\n*** Property violated: %s\n", violation.what());
        std::abort();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "\n*** Unexpected exception: %s\n", error.what());
        std::abort();
    }
    return 0;
}
