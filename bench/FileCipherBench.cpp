// Throughput of the file cipher's parts on a 1 MiB buffer: SHARK in the
// cmCTS mode (both directions) and RIPEMD-256. Reported as bytes per second.

#include "crypto/CipherManager.h"
#include "crypto/RipeMD256.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using namespace brindor;

constexpr std::size_t kBufferSize = 1 << 20;

std::vector<std::uint8_t> RandomBuffer()
{
    std::mt19937 random(1);
    std::vector<std::uint8_t> buffer(kBufferSize);
    for (auto& byte : buffer)
        byte = static_cast<std::uint8_t>(random());
    return buffer;
}

void SharkCts(benchmark::State& state, bool encipher)
{
    TCipher_Shark cipher;
    const TRipeMD256::Digest digest = TRipeMD256::Of("KAV Puo");
    cipher.InitKey(std::span(digest).first(16));
    std::vector<std::uint8_t> buffer = RandomBuffer();
    for (auto _ : state) {
        if (encipher)
            cipher.Encode(TCipherMode::cmCTS, buffer);
        else
            cipher.Decode(TCipherMode::cmCTS, buffer);
        cipher.Done();
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kBufferSize));
}

void BM_SharkCtsEncipher(benchmark::State& state)
{
    SharkCts(state, true);
}
BENCHMARK(BM_SharkCtsEncipher)->Unit(benchmark::kMillisecond);

void BM_SharkCtsDecipher(benchmark::State& state)
{
    SharkCts(state, false);
}
BENCHMARK(BM_SharkCtsDecipher)->Unit(benchmark::kMillisecond);

void BM_RipeMD256(benchmark::State& state)
{
    const std::vector<std::uint8_t> buffer = RandomBuffer();
    for (auto _ : state) {
        TRipeMD256 hash;
        hash.Update(buffer);
        benchmark::DoNotOptimize(hash.Final());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kBufferSize));
}
BENCHMARK(BM_RipeMD256)->Unit(benchmark::kMillisecond);

} // namespace
