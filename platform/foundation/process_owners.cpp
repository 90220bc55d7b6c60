#include "platform/foundation/process_owners.h"

#include <mutex>
#include <utility>

#include "platform/foundation/no_destructor.h"

namespace platform {
namespace {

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
    std::vector<Owner> copy;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> g(r.mutex);
        copy = r.owners;
    }
    std::vector<std::string> stopped;
    for (auto it = copy.rbegin(); it != copy.rend(); ++it) {
        if (it->stop) it->stop();
        stopped.push_back(it->name);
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
