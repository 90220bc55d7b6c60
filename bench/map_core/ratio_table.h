#pragma once
// Runs the registered benchmarks and ends with one line per measured path:
// path | ours | peer | ratio, in operations per second of CPU time (ratio:
// ours over the peer's, above 1 = faster).
// Benchmarks are named "BM_<path>_Ours" and "BM_<path>_<Peer>", as the run
// script pairs them.

#include <benchmark/benchmark.h>
#include <sched.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace benchratio {

class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "mean") continue;
            const std::string name = r.run_name.function_name;
            const size_t cut = name.rfind('_');
            if (cut == std::string::npos || name.rfind("BM_", 0) != 0) continue;
            // CPU time: the machine may be shared, and each side runs on one thread.
            const double perIteration = r.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            if (perIteration <= 0) continue;
            const double rate = 1.0 / perIteration;
            const std::string path = name.substr(3, cut - 3) + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
            const std::string who = name.substr(cut + 1);
            (who == "Ours" ? ours_[path] : peers_[path]) = {who, rate};
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-36s | %12s | %12s | %-10s | %s\n", "path", "ours (/s)", "peer (/s)", "peer", "ratio");
        for (const auto& [path, mine] : ours_) {
            auto it = peers_.find(path);
            if (it == peers_.end()) continue;
            std::printf("%-36s | %12.1f | %12.1f | %-10s | %.2f\n", path.c_str(), mine.second, it->second.second,
                        it->second.first.c_str(), mine.second / it->second.second);
        }
    }

private:
    std::map<std::string, std::pair<std::string, double>> ours_;
    std::map<std::string, std::pair<std::string, double>> peers_;
};

// Pinned to the CPU it starts on, so both sides run on the same core.
inline int Main(int argc, char** argv) {
    const int cpu = sched_getcpu();
    if (cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        sched_setaffinity(0, sizeof set, &set);
    }
    // Another output than the console's (the run script asks for JSON): the
    // library's own reporter writes it, with no table.
    bool other = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--benchmark_format=", 0) == 0 && a != "--benchmark_format=console") other = true;
    }
    benchmark::Initialize(&argc, argv);
    if (other) {
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    }
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace benchratio
