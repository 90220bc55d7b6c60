// A program that returns from main while the speech library runs: a session
// open to the recognition server on 127.0.0.1 at the port of argv[1] (data
// folder argv[2]), its encoder and worker threads busy. It returns once a byte
// (or the end) comes on standard input; nothing is stopped or closed, and exit
// must neither crash nor wait. Exit status 0 with the library's threads
// running at the return, else 2.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "speech/vsc/port/isp_thread.h"
#include "speech/vsc/port/vsp_path.h"
#include "speech/vsc/sessions/assist.h"
#include "speech/vsc/sessions/vsc_api.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    vsp_set_data_dir(argv[2]);
    mast_set_seed_servers("");
    mast_set_service_port(1);
    std::string config = std::string("server_url=http://127.0.0.1:") + argv[1] +
                         "/index.htm,timeout=60000,search_best_url=0,vad_enable=0";
    if (VSRInit(config.c_str()) != 0) return 2;
    int err = 0;
    const char* sid = VSRSessionBegin(nullptr, "ssm=1,aue=speex-wb;7", &err);
    if (!sid) return 2;
    std::string pcm;
    for (int i = 0; i < 16 * 300; ++i) {
        auto s = (int16_t)(8000 * std::sin(2 * M_PI * 300 * i / 16000.0));
        pcm.append(reinterpret_cast<const char*>(&s), 2);
    }
    for (int block = 0; block < 5; ++block) {
        int ep = 0, rs = 0;
        if (VSRAudioWrite(sid, pcm.data(), (unsigned)pcm.size(), 2, &ep, &rs) != 0) return 2;
    }
    char go = 0;
    if (read(0, &go, 1) < 0) return 2;
    std::printf("returning from main with %d library threads running\n", ispthread_running());
    return ispthread_running() > 0 ? 0 : 2;
}
