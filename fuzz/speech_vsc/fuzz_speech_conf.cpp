// Configuration text reaches the speech library from a file, from the server
// at login and from the application; the server list from the network. Any
// bytes must give settings within their bounds or an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "speech/vsc/sessions/assist.h"
#include "speech/vsc/sessions/attrib.h"
#include "speech/vsc/sessions/conf.h"
#include "speech/vsc/port/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 16) return 0;
    std::vector<char> text(data + 1, data + size);
    text.push_back('\0');
    const int len = static_cast<int>(text.size()) - 1;
    switch (data[0] % 3) {
        case 0: {  // the server list
            char addresses[MAST_MAX_SERVERS][16] = {};
            int areas[MAST_MAX_SERVERS] = {};
            int port = 0;
            const int n = mast_parse_server_list(text.data(), addresses, areas, &port);
            if (n > MAST_MAX_SERVERS) std::abort();
            for (int i = 0; i < n; ++i)
                if (std::memchr(addresses[i], '\0', 16) == nullptr) std::abort();
            break;
        }
        case 1: {  // settings text, as the file and the downloaded configuration
            ini_object* ini = ini_object_new();
            if (!ini) return 0;
            ini_load_string(ini, text.data(), len);
            recog_conf* recog = new_recog_conf();
            synth_conf* synth = new_synth_conf();
            hcr_conf* hcr = new_hcr_conf();
            verify_conf* verify = new_verify_conf();
            if (recog) read_recog_conf(ini, recog);
            if (synth) read_synth_conf(ini, synth);
            if (hcr) read_hcr_conf(ini, hcr);
            if (verify) read_verify_conf(ini, verify);
            if (ini_object* subset = conf_downloaded_subset(ini)) {
                if (recog) read_recog_conf_downloaded(subset, recog);
                ini_object_free(subset);
            }
            char value[64];
            int room = sizeof value;
            ini_get_string(ini, "common", "server_url", value, &room, nullptr);
            release_recog_conf(recog);
            release_synth_conf(synth);
            release_hcr_conf(hcr);
            release_verify_conf(verify);
            ini_object_free(ini);
            break;
        }
        default: {  // the application's parameter string
            attrib_item items[VSC_MAX_PARAM_ITEMS];
            int count = 0;
            if (vsc_parse_params(text.data(), items, VSC_MAX_PARAM_ITEMS, &count) != 0) break;
            if (count < 0 || count > VSC_MAX_PARAM_ITEMS) std::abort();
            recog_conf* recog = new_recog_conf();
            if (recog) parse_recog_conf(recog, items, &count);
            release_recog_conf(recog);
            break;
        }
    }
    return 0;
}
