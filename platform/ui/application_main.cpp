#include "platform/ui/application_main.h"

#include <atomic>
#include <iostream>
#include <string>

#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread.h"
#include "platform/ui/application.h"
#include "platform/ui/ui_driver.h"

namespace platform {

int applicationMain(std::shared_ptr<ApplicationDelegate> delegate, std::istream* commands, std::ostream* out) {
    Application& app = Application::shared();
    app.setDelegate(std::move(delegate));
    if (!app.launch()) return 1;
    if (!commands) {
        RunLoop::main().run();
        return 0;
    }
    auto driver = std::make_shared<UIDriver>();
    driver->setFailureHandler(nullptr);  // failures are printed as the answer
    std::ostream& o = out ? *out : std::cout;
    // The first screen, before any command can arrive: the reader waits for
    // each command to finish, so no two ever overlap.
    o << driver->describe() << "> " << std::flush;
    // A flag rather than stop(): a command's own settling runs nested loops,
    // which would swallow a stop meant for this one.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto reader = startThread("terminal", [commands, driver, finished, &o] {
        std::string line;
        while (std::getline(*commands, line)) {
            if (line == "quit" || line == "exit") break;
            performOnMainThread([driver, line, &o] { o << driver->runCommand(line) << "> " << std::flush; }, true);
        }
        finished->store(true);
        RunLoop::main().wakeUp();
    });
    RunLoop::main().runUntil([finished] { return finished->load(); }, Duration::max());
    // The reader may sit in a read that never ends (a terminal left open).
    reader.detach();
    if (auto d = app.delegate()) d->willTerminate(app);
    return 0;
}

}  // namespace platform
