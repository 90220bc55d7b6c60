#pragma once

// Process-wide owners of threads (the picture pool, the network runtime, the
// proxy-script lookups, the analytics workers, the map engine's and the speech
// library's service threads) are statics that are never destroyed (see
// no_destructor.h) and never joined at exit: the application ends with
// std::_Exit, and a test executable returning from main leaves them running
// until the process is gone, touching only statics that are never destroyed.
//
// Each such owner registers a stop here when it first starts a thread. A
// thread that stops and starts again is a RestartableThread
// (restartable_thread.h), and the stops rely on what that class guarantees,
// not on flags of the owner's own: a stop ends the
// owner's threads without waiting on outside work (a download, a name lookup,
// an import is abandoned, not finished, or its thread let go) and returns only
// once they have ended, whoever else stops them at the same time; a job handed
// over meanwhile starts the thread again once that stop has ended, so it is
// never left waiting; and a stop behaves the same however many came before.
// The owner may start again afterwards (the next job starts its threads anew),
// so a test fixture can quiet the machine between tests.
//
// stopProcessOwners() runs every registered stop, the newest owner first (an
// owner created later usually uses one created earlier). Owners register at
// their first use, though, so an owner may also use one registered after it
// (analytics' uploads go through the network runtime, registered at the first
// request) and its stop may start that owner again after that one's stop (a
// cancelled request hands its end to the network thread). So the stops run in
// rounds: when a round leaves a thread running that was started during it,
// every stop runs again (a stop is cheap on an owner already stopped), for at
// most 8 rounds, so the outcome does not depend on the order owners
// registered in. A stop that starts a thread again in every round is a fault
// of that owner: after the last round its thread is left running, and the
// tests' quiet exit names it.
// Every test executable calls it when its tests are done (tests/support), then
// waits for the registered threads, so nothing runs while statics of the test
// program itself are destroyed.
//
// Threads: any thread may register; stopProcessOwners() takes the registry's
// lock only to copy the list and runs the stops without it. It is not called
// from one of the threads it stops: there a thread's stop only asks it to end
// after the current handler (it cannot wait for itself), so the rounds would
// not see it end.

#include <functional>
#include <string>
#include <vector>

namespace platform {

// Registers `stop` under `name`; a second registration of the same name
// replaces the first (an owner registers once, however often it restarts).
void registerProcessOwner(const std::string& name, std::function<void()> stop);

// Runs every registered stop, newest first, in rounds (above). Returns the
// names it stopped, each once, newest first.
std::vector<std::string> stopProcessOwners();

// Names of the registered owners, oldest first.
std::vector<std::string> processOwners();

}  // namespace platform
