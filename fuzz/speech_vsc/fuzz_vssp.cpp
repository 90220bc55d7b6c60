// Received text reaches the message parsers unchecked: the VSSP parser with
// and without a boundary, the auth parameter, and the HTTP response parse.
#include <cstdint>
#include <cstring>
#include <vector>

#include "speech/vsc/protocol/http_msg.h"
#include "speech/vsc/protocol/vssp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 16) return 0;
    const uint8_t mode = data[0];
    std::vector<char> text(data + 1, data + size);  // exact size: over-reads are caught
    const int len = (int)text.size();

    if (len > 0) {
        const char* boundary = (mode & 1) ? "--" : nullptr;
        vssp_auth* auth = nullptr;
        vssp_packet* p = vssp_packet_parse(text.data(), len, boundary, &auth);
        if (p) {
            for (vssp_content* c = vssp_next_content(p, nullptr); c; c = vssp_next_content(p, c)) {
                int n = 0;
                const char* d = vssp_content_data(c, &n);
                if (d && n > 0) (void)d[n - 1];
            }
            // What was parsed must build again.
            std::vector<char> out(1 << 17);
            int room = (int)out.size();
            vssp_packet_build(p, out.data(), &room);
            vssp_release_packet(p);
        }
        vssp_auth* a = vssp_new_auth();
        vssp_parse_auth_param(text.data(), len, a);
        vssp_release_auth(a);
        http_find_content_length(text.data(), len);
    }

    http_response_message* rsp = http_new_response_message(len > 0 ? len : 1);
    if (rsp) {
        if (len > 0) memcpy(rsp->data, text.data(), (size_t)len);
        rsp->length = len;
        rsp->data[len] = '\0';
        http_parse_response_head(rsp);
        vssp_packet* p = http_parse_vssp_part(rsp);
        vssp_release_packet(p);
        http_release_response_message(rsp);
    }
    return 0;
}
