#pragma once
// Runs the benchmarks asked for on the command line and fails when any of
// them hit an error (SkipWithError: a wrong memo, a dialog, an incomplete
// listing), so a short run in CI cannot pass on a broken benchmark.

#include <benchmark/benchmark.h>

#include <iostream>

namespace brindor::bench {

class ErrorNotingReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.error_occurred) {
                ++errors;
                std::cerr << "benchmark error: " << run.benchmark_name() << ": " << run.error_message << "\n";
            }
        ConsoleReporter::ReportRuns(runs);
    }
    int errors = 0;
};

// After benchmark::Initialize: the run, then 0, or 1 when a benchmark failed.
inline int RunBenchmarksFailingOnError()
{
    ErrorNotingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.errors == 0 ? 0 : 1;
}

} // namespace brindor::bench
