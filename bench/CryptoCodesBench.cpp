// Throughput of the reader codes: DES blocks under the readers' key schedule
// and badge fields of the memory dump.

#include "crypto/Des.h"
#include "crypto/ReaderCodes.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace brindor;

void DesBlocks(benchmark::State& state, TActionType action)
{
    const des::KeySchedule schedule = des::MakeKeySchedule({'K', 'a', 'v', ' ', 'P', 'u', 'o', ' '});
    des::Block block{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    for (auto _ : state) {
        block = des::CodeBlock(schedule, block, action);
        benchmark::DoNotOptimize(block);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * 8);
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
