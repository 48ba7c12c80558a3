// A console reporter that also remembers each benchmark's fastest
// repetition, real time per iteration, so that a benchmark program can close
// with the ratios against its peer: on a shared machine the minimum is the
// least disturbed estimate.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
                const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
                const auto [it, added] = seconds_.try_emplace(key(run.run_name), seconds);
                if (!added && seconds < it->second) it->second = seconds;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The fastest time of "function" or "function/args", 0 when it did not run.
    double perIteration(const std::string& name) const {
        const auto it = seconds_.find(name);
        return it == seconds_.end() ? 0.0 : it->second;
    }

    // theirs / ours, or 0 when either did not run.
    double ratio(const std::string& ours, const std::string& theirs) const {
        const double a = perIteration(ours);
        const double b = perIteration(theirs);
        return a > 0 && b > 0 ? b / a : 0.0;
    }

    // Runs the benchmarks the command line selects and reports them here;
    // false when the command line holds arguments nobody recognises.
    bool run(int* argc, char** argv) {
        benchmark::Initialize(argc, argv);
        if (benchmark::ReportUnrecognizedArguments(*argc, argv)) return false;
        benchmark::RunSpecifiedBenchmarks(this);
        benchmark::Shutdown();
        return true;
    }

private:
    static std::string key(const benchmark::BenchmarkName& name) {
        return name.args.empty() ? name.function_name : name.function_name + "/" + name.args;
    }
    std::map<std::string, double> seconds_;
};
