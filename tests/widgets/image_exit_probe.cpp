// A program that starts a large picture loading and returns from main while
// the load is under way, as the application may: the exit must not wait for
// the load, and the load must meet nothing the exit has taken apart.
//
//   image_exit_probe <home folder> <picture URL>
//
// It starts the load on the shared picture pool, writes "started" to standard
// output and returns from main once a byte (or the end) comes on standard
// input, so the test decides when the exit begins: after the server has seen
// the download begin.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Classes/shell/widgets/image_cache.h"
#include "Classes/shell/widgets/image_load_pool.h"
#include "platform/ui/image.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: image_exit_probe <home folder> <picture URL>\n");
        return 2;
    }
    setenv("CORVANE_HOME", argv[1], 1);
    const std::string url = argv[2];
    ImageLoadPool::shared().submit([url] {
        ImageCache::standard().getImageFromUrl(
            url, [](const ImageBytes& bytes) { return platform::Image::fromDataCovering(bytes, 64, 64); });
    });
    std::printf("started\n");
    std::fflush(stdout);
    char byte = 0;
    (void)!read(STDIN_FILENO, &byte, 1);
    return 0;
}
