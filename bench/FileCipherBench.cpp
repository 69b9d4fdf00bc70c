// Throughput of the file cipher's parts on a 1 MiB buffer: SHARK blocks on
// their own (ECB) beside Crypto++'s SHARK, SHARK in the cmCTS mode (both
// directions), and RIPEMD-256 beside Crypto++'s. Reported as bytes per
// second; see CryptoReference.h for the comparison counters.

#include "CryptoReference.h"
#include "crypto/CipherManager.h"
#include "crypto/RipeMD256.h"

#include <benchmark/benchmark.h>

#ifdef BRINDOR_HAVE_CRYPTOPP
#include <cryptopp/modes.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/shark.h>
#endif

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

// The key the program derives from its pass phrase.
std::array<std::uint8_t, TShark::kKeySize> SharkKey()
{
    const TRipeMD256::Digest digest = TRipeMD256::Of("KAV Puo");
    std::array<std::uint8_t, TShark::kKeySize> key{};
    std::copy_n(digest.begin(), key.size(), key.begin());
    return key;
}

void SetBytesProcessed(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kBufferSize));
}

// ---------------------------------------------------------------------------
// SHARK blocks, each on its own: the raw block throughput, against
// Crypto++'s SHARK in ECB mode on the same buffer and key bytes.
// ---------------------------------------------------------------------------

// Our ECB block loop, in place.
void SharkEcb(const TShark& shark, std::vector<std::uint8_t>& buffer, bool encipher)
{
    if (encipher)
        shark.EncipherBlocks(buffer);
    else
        shark.DecipherBlocks(buffer);
}

void SharkBlocks(benchmark::State& state, bool encipher)
{
    const auto key = SharkKey();
    const TShark shark(key);
    std::vector<std::uint8_t> buffer = RandomBuffer();

#ifdef BRINDOR_HAVE_CRYPTOPP
    CryptoPP::ECB_Mode<CryptoPP::SHARK>::Encryption referenceEncipher(key.data(), key.size());
    CryptoPP::ECB_Mode<CryptoPP::SHARK>::Decryption referenceDecipher(key.data(), key.size());
    std::vector<std::uint8_t> referenceBuffer = RandomBuffer();
    bench::ReportAgainstReference(
        state, encipher ? "SHARK encipher" : "SHARK decipher",
        [&] {
            SharkEcb(shark, buffer, encipher);
            benchmark::DoNotOptimize(buffer.data());
            benchmark::ClobberMemory();
        },
        [&] {
            if (encipher)
                referenceEncipher.ProcessData(referenceBuffer.data(), referenceBuffer.data(), referenceBuffer.size());
            else
                referenceDecipher.ProcessData(referenceBuffer.data(), referenceBuffer.data(), referenceBuffer.size());
            benchmark::DoNotOptimize(referenceBuffer.data());
            benchmark::ClobberMemory();
        },
        kBufferSize, bench::Unit::Bytes);
#else
    bench::ReportReferenceMissing(state);
#endif

    for (auto _ : state) {
        SharkEcb(shark, buffer, encipher);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    SetBytesProcessed(state);
}

void BM_SharkBlocksEncipher(benchmark::State& state)
{
    SharkBlocks(state, true);
}
BENCHMARK(BM_SharkBlocksEncipher)->Unit(benchmark::kMillisecond);

void BM_SharkBlocksDecipher(benchmark::State& state)
{
    SharkBlocks(state, false);
}
BENCHMARK(BM_SharkBlocksDecipher)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// SHARK in the cmCTS mode, as files are coded. Enciphering chains every
// block on the one before; Crypto++ has no such mode, so no ratio here.
// ---------------------------------------------------------------------------

void SharkCts(benchmark::State& state, bool encipher)
{
    TCipher_Shark cipher;
    cipher.InitKey(SharkKey());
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
    SetBytesProcessed(state);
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

// ---------------------------------------------------------------------------
// RIPEMD-256 of the whole buffer, against Crypto++'s RIPEMD256.
// ---------------------------------------------------------------------------

void BM_RipeMD256(benchmark::State& state)
{
    const std::vector<std::uint8_t> buffer = RandomBuffer();
    const auto ours = [&] {
        TRipeMD256 hash;
        hash.Update(buffer);
        benchmark::DoNotOptimize(hash.Final());
    };

#ifdef BRINDOR_HAVE_CRYPTOPP
    bench::ReportAgainstReference(
        state, "RIPEMD-256", ours,
        [&] {
            std::array<std::uint8_t, CryptoPP::RIPEMD256::DIGESTSIZE> digest{};
            CryptoPP::RIPEMD256().CalculateDigest(digest.data(), buffer.data(), buffer.size());
            benchmark::DoNotOptimize(digest);
        },
        kBufferSize, bench::Unit::Bytes);
#else
    bench::ReportReferenceMissing(state);
#endif

    for (auto _ : state)
        ours();
    SetBytesProcessed(state);
}
BENCHMARK(BM_RipeMD256)->Unit(benchmark::kMillisecond);

} // namespace
