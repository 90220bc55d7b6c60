#include "platform/foundation/process_owners.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>

#include "platform/foundation/no_destructor.h"
#include "platform/foundation/thread.h"

namespace platform {
namespace {

// Rounds of stops at most: each round ends what the one before started again.
constexpr int kStopRounds = 8;

struct Owner {
    std::string name;
    std::function<void()> stop;
};

struct Registry {
    std::mutex mutex;
    std::vector<Owner> owners;  // oldest first
};

Registry& registry() {
    static NoDestructor<Registry> r;
    return *r;
}

}  // namespace

void registerProcessOwner(const std::string& name, std::function<void()> stop) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.mutex);
    for (Owner& o : r.owners) {
        if (o.name == name) {
            o.stop = std::move(stop);
            return;
        }
    }
    r.owners.push_back(Owner{name, std::move(stop)});
}

std::vector<std::string> stopProcessOwners() {
    std::vector<std::string> stopped;
    for (int round = 0; round < kStopRounds; ++round) {
        const uint64_t mark = threadStartMark();
        std::vector<Owner> copy;
        {
            Registry& r = registry();
            std::lock_guard<std::mutex> g(r.mutex);
            copy = r.owners;
        }
        for (auto it = copy.rbegin(); it != copy.rend(); ++it) {
            if (it->stop) it->stop();
            if (std::find(stopped.begin(), stopped.end(), it->name) == stopped.end()) stopped.push_back(it->name);
        }
        // An owner started again by a later stop (an older owner's cancel
        // handed to a newer one's thread) runs a thread started since the mark.
        if (runningThreadsStartedAfter(mark).empty()) break;
    }
    return stopped;
}

std::vector<std::string> processOwners() {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.mutex);
    std::vector<std::string> names;
    for (const Owner& o : r.owners) names.push_back(o.name);
    return names;
}

}  // namespace platform
