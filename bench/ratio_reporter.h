/* SPDX-License-Identifier: MIT */
// A console reporter that also keeps each benchmark's repetitions, real time
// per iteration, so that a benchmark program can close with the ratios
// against its peer: the median of the repetitions, which a disturbance of
// one of them on a shared machine does not move.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "kernels/gf_kernels.h"

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that a file keeps plain tables.
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0) continue;
            const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            if (run.run_type == Run::RT_Iteration) seconds_[key(run.run_name)].push_back(seconds);
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians_[key(run.run_name)] = seconds;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The median time of "function" or "function/args", 0 when it did not run.
    double perIteration(const std::string& name) const {
        if (const auto median = medians_.find(name); median != medians_.end()) return median->second;
        const auto it = seconds_.find(name);
        if (it == seconds_.end() || it->second.empty()) return 0.0;
        std::vector<double> times = it->second;
        std::sort(times.begin(), times.end());
        const std::size_t middle = times.size() / 2;
        return times.size() % 2 == 1 ? times[middle] : (times[middle - 1] + times[middle]) / 2;
    }

    // theirs / ours, or 0 when either did not run.
    double ratio(const std::string& ours, const std::string& theirs) const {
        const double a = perIteration(ours);
        const double b = perIteration(theirs);
        return a > 0 && b > 0 ? b / a : 0.0;
    }

    // Runs the benchmarks the command line selects, five repetitions each
    // unless it says otherwise, and reports them here; false when the command
    // line holds arguments nobody recognises.  The context names the kernel
    // form the library runs.
    bool run(int* argc, char** argv) {
        std::vector<char*> args(argv, argv + *argc);
        std::string repetitions = "--benchmark_repetitions=5";
        args.insert(args.begin() + 1, repetitions.data());
        int count = static_cast<int>(args.size());
        benchmark::AddCustomContext("kernels", kernelForm());
        benchmark::Initialize(&count, args.data());
        if (benchmark::ReportUnrecognizedArguments(count, args.data())) return false;
        benchmark::RunSpecifiedBenchmarks(this);
        benchmark::Shutdown();
        return true;
    }

    // The kernel form the library runs.
    static const char* kernelForm() { return zevdi::kernels::activeKernels().name; }

private:
    static std::string key(const benchmark::BenchmarkName& name) {
        return name.args.empty() ? name.function_name : name.function_name + "/" + name.args;
    }
    std::map<std::string, std::vector<double>> seconds_;
    std::map<std::string, double> medians_;
};
