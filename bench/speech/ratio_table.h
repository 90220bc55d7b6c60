// Prints the runs of one benchmark program as a table of ours against each
// peer: path | ours | peer | ratio (our speed over the peer's: above 1, ours is
// faster). Real-time factors are times too (processing time over audio time).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench_speech {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // A single run stands for itself; with repetitions, their median
            // does (the aggregates follow the runs they sum up).
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            std::string name = r.run_name.function_name;
            auto it = r.counters.find("rtf");
            if (it != r.counters.end()) rtf_[name] = it->second.value;
            auto agreed = r.counters.find("agreement");
            if (agreed != r.counters.end()) agreement_[name] = agreed->second.value;
            times_[name] = r.GetAdjustedRealTime();
        }
    }
    // pairs: (path, ours, peer); figures are real-time factors when the runs
    // report them, else times.
    void PrintTable(const std::vector<std::vector<std::string>>& rows) const {
        std::printf("\n%-34s | %-12s | %-12s | %s\n", "path", "ours", "peer", "ratio");
        for (const auto& row : rows) {
            const std::string &path = row[0], &ours = row[1], &peer = row[2];
            double a = value(ours), b = value(peer);
            if (a <= 0 || b <= 0) continue;
            std::printf("%-34s | %-12.5g | %-12.5g | %.2f  (%s vs %s)", path.c_str(), a, b, b / a, ours.c_str(),
                        peer.c_str());
            // Sides that decide differently: how often each agrees with the
            // labelled frames, beside the time ratio.
            auto x = agreement_.find(ours), y = agreement_.find(peer);
            if (x != agreement_.end() && y != agreement_.end())
                std::printf("  agreement with labels: ours %.3f, peer %.3f", x->second, y->second);
            std::printf("\n");
        }
    }

private:
    double value(const std::string& name) const {
        auto r = rtf_.find(name);
        if (r != rtf_.end()) return r->second;
        auto t = times_.find(name);
        return t == times_.end() ? 0 : t->second;
    }
    std::map<std::string, double> rtf_, times_, agreement_;
};

// Whether another output than the console's was asked for (the run script
// asks for JSON): then the library's own reporter writes it, with no table.
inline bool otherFormat(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--benchmark_format=", 0) == 0 && a != "--benchmark_format=console") return true;
    }
    return false;
}

inline int run(int argc, char** argv, const std::vector<std::vector<std::string>>& rows) {
    if (otherFormat(argc, argv)) {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintTable(rows);
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench_speech
