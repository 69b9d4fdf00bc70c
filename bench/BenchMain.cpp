// The main of the benchmarks without a program of their own.
#include "BenchRun.h"

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    return brindor::bench::RunBenchmarksFailingOnError();
}
