// Tests never reach outside services: the engine's placeholder relay
// (maprelay.invalid), left in place by tests that need no service, fails at
// once here instead of going to the network's resolver. A real lookup takes
// its time (seconds when a query is lost), and an engine torn down meanwhile
// lets its socket thread go, running on under its name into later tests.
// Dotted addresses never come here: the engine reads them as they are.

#include <gtest/gtest.h>

#include "map/engine/runtime/vsocket.h"
#include "platform/foundation/no_destructor.h"

namespace mapengine::testing {
namespace {

struct NoNames : CVHostResolver {
    int Resolve(const char*, unsigned int*) override { return 0; }
};

// Reached by socket threads, which may run on while the process exits.
platform::NoDestructor<NoNames> g_noNames;

class LocalNamesOnly : public ::testing::Environment {
public:
    void SetUp() override { SetHostResolver(g_noNames.get()); }
};

[[maybe_unused]] ::testing::Environment* const localNamesOnly = ::testing::AddGlobalTestEnvironment(new LocalNamesOnly);

}  // namespace
}  // namespace mapengine::testing
