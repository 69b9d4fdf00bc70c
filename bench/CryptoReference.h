#pragma once
// Comparison of our crypto with Crypto++ (the speed reference of the crypto
// benchmarks) on the same data.
//
// A benchmark with a Crypto++ counterpart calls ReportAgainstReference
// before its loop: it times both codes in alternating batches and sets the
// counter x_cryptopp = our throughput / Crypto++'s (above 1: we are faster)
// and cryptopp_rate, Crypto++'s items (or bytes) per second, in the units of
// the benchmark's own items_per_second (bytes_per_second). Alternating short
// batches of processor time and keeping each side's fastest makes the ratio
// hold on a busy machine and in a single short run
// (--benchmark_min_time=0.01): it does not depend on the benchmark's own
// iterations.
//
// Without Crypto++ (BRINDOR_HAVE_CRYPTOPP undefined) the benchmark is
// labelled "no Crypto++ reference" and has no such counters.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <map>
#include <string>

namespace brindor::bench {

// Processor seconds taken by `repetitions` calls of `code` (processor time,
// like the benchmarks' own rates, so that time given to other programs on a
// shared machine does not count).
template <class Code> double TimeBatch(Code& code, long repetitions)
{
    const std::clock_t start = std::clock();
    for (long i = 0; i < repetitions; ++i)
        code();
    return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

struct Comparison {
    double ratio = 0;         // our throughput / the reference's
    double referenceRate = 0; // work units of the reference per second
};

// Times `ours` and `reference`, each doing `units` work units (blocks or
// bytes) per call on the same data.
template <class Ours, class Reference> Comparison Compare(Ours& ours, Reference& reference, double units)
{
    constexpr double kBatchSeconds = 0.002;
    constexpr int kRounds = 9;
    ours();
    reference();
    long repetitions = 1;
    while (TimeBatch(reference, repetitions) < kBatchSeconds && repetitions < (1L << 24))
        repetitions *= 2;

    double bestOurs = std::numeric_limits<double>::infinity();
    double bestReference = std::numeric_limits<double>::infinity();
    for (int round = 0; round < kRounds; ++round) {
        bestOurs = std::min(bestOurs, TimeBatch(ours, repetitions));
        bestReference = std::min(bestReference, TimeBatch(reference, repetitions));
    }
    return {bestReference / bestOurs, units * static_cast<double>(repetitions) / bestReference};
}

// Sets x_cryptopp and cryptopp_rate on `state`. Measured once per `what`
// (the benchmark's name) and program run: the benchmark library calls a
// benchmark several times while it settles its iteration count.
enum class Unit { Items, Bytes };

template <class Ours, class Reference>
void ReportAgainstReference(benchmark::State& state, const std::string& what, Ours ours, Reference reference,
                            double units, Unit unit)
{
    static std::map<std::string, Comparison> measured;
    auto found = measured.find(what);
    if (found == measured.end())
        found = measured.emplace(what, Compare(ours, reference, units)).first;
    state.counters["x_cryptopp"] = found->second.ratio;
    state.counters["cryptopp_rate"] =
        benchmark::Counter(found->second.referenceRate, benchmark::Counter::kDefaults,
                           unit == Unit::Bytes ? benchmark::Counter::kIs1024 : benchmark::Counter::kIs1000);
}

inline void ReportReferenceMissing(benchmark::State& state)
{
    state.SetLabel("no Crypto++ reference");
}

} // namespace brindor::bench
