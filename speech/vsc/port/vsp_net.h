// Host names, URLs and socket error numbers of the speech client library.
#pragma once

#include <cstdint>

// Linux errno -> the socket error numbers of VspSockErr (others unchanged).
int vsp_map_errno(int err);

int vsp_dns(const char* host, char* out);  // out: 16 bytes
int parse_url(const char* url, char* host, int* port, char* path);
uint16_t vsp_htons(uint16_t v);
