#pragma once
// The CPUs a benchmark pins its sides to, chosen within the set this process
// may use (sched_getaffinity: what `taskset -c 4,6 scripts/bench` gives it),
// the one rule of every program that puts a server apart from its client.
//   bench CPU: CORVANE_BENCH_CPU, else the last CPU of the set, as scripts/bench
//     chooses the CPU it pins every case to.
//   apart CPU: another CPU of the set, the nearest one below the bench CPU,
//     else the last one above it; with one CPU alone in the set, the bench CPU
//     itself, since no other may be used (a program says so when it runs).
// A CPU number counts in the set, never in how many CPUs there are: under
// taskset -c 4,6 the CPU below 6 is 4, not 5.

#include <sched.h>

#include <cstdlib>
#include <vector>

namespace benchcpus {

// The CPUs this process may use, lowest first.
inline std::vector<int> allowedCpus() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
    return cpus;
}

inline int benchCpu(const std::vector<int>& allowed) {
    if (const char* e = std::getenv("CORVANE_BENCH_CPU"); e != nullptr && *e != 0) return std::atoi(e);
    return allowed.empty() ? 0 : allowed.back();
}

inline int apartCpu(const std::vector<int>& allowed, int bench) {
    int apart = bench;
    for (int c : allowed)
        if (c != bench) apart = c;  // the last one that is not the bench CPU
    for (int c : allowed)
        if (c < bench) apart = c;  // better: the nearest one below it
    return apart;
}

}  // namespace benchcpus
