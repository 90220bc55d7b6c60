#pragma once
// The voice-input layer's part in stopping the process's threads
// (platform/foundation/process_owners.h). The layer's one process-wide
// owner, "voice input", stops the speech library's threads (sessions,
// logins and downloads under way fail at once) and runs the deletes that
// still wait for the main loop, so that the objects they free join their
// workers. The library stays open: the next voice input or tips download
// starts its threads again. It registers itself on first use of the library or of such a
// delete.

#include <functional>

// Registers the owner (again: harmless).
void voxRegisterVoiceInputOwner();

// Runs `del` on the main thread: at once when called there, else from the
// main loop, or from the owner's stop when that comes first (on the main
// thread). Runs it once either way.
void voxDeleteOnMainThread(std::function<void()> del);

// The owner's stop: ends the speech library's threads, then (on the main
// thread) runs every waiting delete. Returns once the library's threads have
// ended, 5 s at most.
void voxStopVoiceInput();
