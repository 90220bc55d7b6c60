#pragma once

// The process-wide state of the crypto and TLS library (digests, keys, the
// TLS of the network layer) is set up once and kept until the process is
// gone. By default the library frees that state from an exit handler when
// main returns, while a worker the process lets go of (a picture download
// hashing its cache name, a transfer in TLS) may still be in it: every entry
// of ours into the library calls this first, and the network layer calls it
// before the transfer library sets the library up.

namespace platform {

// Sets the library up without its exit-time clean-up. Safe to call from any
// thread, any number of times; only the first call in the process does work.
void holdCryptoLibrary();

}  // namespace platform
