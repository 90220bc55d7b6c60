// The microphone hears whatever file it is given: WAV or raw bytes give
// samples or a reason, and the samples stay within a bound of the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/media/microphone.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // In a new folder of this process's own (mkdtemp): a name picked here in a
    // folder every user writes in could be someone else's link.
    static const std::string path = [] {
        std::string folder = "/tmp/fuzz_audio_file.XXXXXX";
        if (!mkdtemp(folder.data())) std::abort();
        return folder + "/audio";
    }();
    static const double kRates[] = {8000, 16000, 44100, 48000};
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    std::string error;
    auto samples = platform::readMicrophoneFile(path, kRates[data[0] % 4], &error);
    if (!samples && error.empty()) std::abort();
    // 48 kHz from the slowest rate a WAV may have (1000 Hz) is the most a file can grow.
    if (samples && samples->size() > 48 * (size + 1)) std::abort();
    return 0;
}
