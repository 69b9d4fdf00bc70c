// Throughput of the reader codes: DES blocks under the readers' key schedule
// (beside Crypto++'s DES, see CryptoReference.h) and badge fields of the
// memory dump.

#include "CryptoReference.h"
#include "crypto/Des.h"
#include "crypto/ReaderCodes.h"

#include <benchmark/benchmark.h>

#ifdef BRINDOR_HAVE_CRYPTOPP
#include <cryptopp/des.h>
#include <cryptopp/modes.h>
#endif

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace brindor;

// 512 independent blocks (as a codec run has them: no chaining).
constexpr std::size_t kDesBlocks = 512;

std::vector<std::uint8_t> RandomBytes(std::size_t size)
{
    std::mt19937 random(1);
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// Our ECB block loop: each block of `in` on its own into `out`.
void CodeBlocks(const des::KeySchedule& schedule, const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out,
                TActionType action)
{
    des::CodeBlocks(schedule, in, out, action);
}

// Our variant and the published DES differ in one table entry and cost the
// same, so Crypto++'s DES (published table) is the reference.
void DesBlocks(benchmark::State& state, TActionType action)
{
    const des::Block key{'K', 'a', 'v', ' ', 'P', 'u', 'o', ' '};
    const des::KeySchedule schedule = des::MakeKeySchedule(key, des::kReaderPc2);
    const std::vector<std::uint8_t> in = RandomBytes(8 * kDesBlocks);
    std::vector<std::uint8_t> out(in.size());

#ifdef BRINDOR_HAVE_CRYPTOPP
    CryptoPP::ECB_Mode<CryptoPP::DES>::Encryption referenceEncipher(key.data(), key.size());
    CryptoPP::ECB_Mode<CryptoPP::DES>::Decryption referenceDecipher(key.data(), key.size());
    std::vector<std::uint8_t> referenceOut(in.size());
    bench::ReportAgainstReference(
        state, action == TActionType::Encryption ? "DES encipher" : "DES decipher",
        [&] {
            CodeBlocks(schedule, in, out, action);
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        },
        [&] {
            if (action == TActionType::Encryption)
                referenceEncipher.ProcessData(referenceOut.data(), in.data(), in.size());
            else
                referenceDecipher.ProcessData(referenceOut.data(), in.data(), in.size());
            benchmark::DoNotOptimize(referenceOut.data());
            benchmark::ClobberMemory();
        },
        kDesBlocks, bench::Unit::Items);
#else
    bench::ReportReferenceMissing(state);
#endif

    for (auto _ : state) {
        CodeBlocks(schedule, in, out, action);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kDesBlocks));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}
BENCHMARK_CAPTURE(DesBlocks, Encryption, TActionType::Encryption);
BENCHMARK_CAPTURE(DesBlocks, Decryption, TActionType::Decryption);

void DesKeySchedule(benchmark::State& state)
{
    des::Block key{0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    for (auto _ : state) {
        benchmark::DoNotOptimize(des::MakeKeySchedule(key));
        ++key[7];
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DesKeySchedule);

// A whole DesCode call as the configuration push makes it: a fresh codec,
// key schedule and one block.
void DesCodeOfEightDigits(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(DesCode("12345678", TActionType::Encryption));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DesCodeOfEightDigits);

// Badge fields of the lengths a dump carries (ten digits is the usual one);
// the decoding is quadratic in the field's length.
void DecodeBadgeFields(benchmark::State& state)
{
    std::string field;
    for (int i = 0; i < state.range(0); ++i)
        field += static_cast<char>('0' + (i * 7 + 3) % 10);
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeBadgeField(field));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DecodeBadgeFields)->Arg(1)->Arg(10)->Arg(16)->Arg(64);

} // namespace
