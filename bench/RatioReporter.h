// The console reporter every benchmark binary here uses: it prints the usual
// table and also keeps, per run name, the bytes-per-second rate and the real
// time of each run, so the binary can print its ratios against the baseline
// when all runs are done. With --benchmark_repetitions the median of the
// repetitions is kept in place of the single runs.
//
//   nuvix::bench::RatioReporter reporter;
//   if (!reporter.RunBenchmarks(argc, argv)) return 1;
//   ... print the ratios from reporter.Rates() or reporter.Times() ...
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace nuvix {
namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Runs the benchmarks the command line selects, reporting to this
    // reporter; false when the command line holds an argument that Google
    // Benchmark does not know (it has said which).
    bool RunBenchmarks(int argc, char** argv) {
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
        benchmark::RunSpecifiedBenchmarks(this);
        benchmark::Shutdown();
        return true;
    }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Iteration) {
                if (medians_.count(name) == 0) Keep(name, run);
            } else if (run.aggregate_name == "median") {
                medians_.insert(name);
                Keep(name, run);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Keyed by run name, e.g. "BM_Memcpy/0" or "BM_RawSocketReader/0/16/real_time".
    const std::map<std::string, double>& Rates() const { return rates_; }
    const std::map<std::string, double>& Times() const { return times_; }

private:
    void Keep(const std::string& name, const Run& run) {
        times_[name] = run.GetAdjustedRealTime();
        const auto bytes = run.counters.find("bytes_per_second");
        if (bytes != run.counters.end()) rates_[name] = bytes->second.value;
    }

    std::map<std::string, double> rates_;
    std::map<std::string, double> times_;
    std::set<std::string> medians_;
};

}  // namespace bench
}  // namespace nuvix
