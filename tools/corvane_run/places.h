#pragma once

// The places a run writes in: its temporary folder and the home it holds for
// the application. Both are taken before the run starts anything; a refusal
// leaves nothing the run made.

#include <optional>
#include <string>

namespace runplaces {

// Writes all of `text` to `fd`, again after an interrupted write; false when
// a write fails (errno says why).
bool writeAll(int fd, const std::string& text);

// The run's temporary folder (the services' tables, a script's fresh home)
// in TMPDIR, else /tmp. A watcher of its own session makes it and removes it
// once every holder of `alive` has let go of it: the run, and the programs it
// gives `alive` to. So the folder goes with the run however the run ends
// (killed outright too, at any moment: a run killed before the folder is made
// leaves nothing either). The run removes it itself as it ends.
struct TemporaryFolder {
    std::string path;
    int alive = -1;  // close-on-exec; the watcher waits for its last holder
};
// Nothing, with `refusal` the run's line, when no folder can be made there or
// nothing written in it (a full file system).
std::optional<TemporaryFolder> makeTemporaryFolder(std::string& refusal);

// The home a run holds: a lock on the folder itself (flock on `fd`), which
// the application carries. Its file .corvane-run.lock names the process that
// took it; it is written by a new file of the run's own renamed over the name,
// through the folder's descriptor, and so never through a link.
struct Home {
    std::string path;
    int fd = -1;  // close-on-exec
};

enum class Taking { Taken, Refused, Interrupted };

// Takes the folder `path` as the run's home: judged first (as the program
// judges a home, platform::homeRefusal), made where it is missing (its
// missing parents too), opened without following a last link, locked. A home
// another run holds is refused at once, naming the process that holds it; one
// whose run has just ended is waited for (2 s) while its programs end, and
// that wait ends on a signal readable on `signals` (Interrupted, the signal
// left to read). A refusal (`refusal`, the run's line) and an interruption
// leave nothing the run made for the home.
Taking takeHome(const std::string& path, int signals, Home& home, std::string& refusal);

}  // namespace runplaces
