// HTTP/1.1 framing of VSSP messages: request heads for each network type
// (a compact "CT:" head when no network type is configured), the request and
// response buffers, the status line and Connection header of a response, and
// the VSSP message inside a response body.
#pragma once

#include <cstdint>

#include "speech/vsc/protocol/vssp.h"

#define HTTP_CONNECTION_LEN 64
#define HTTP_NET_TYPE_COUNT 7

struct http_request_message {
    char* head;
    int head_len;
    int head_cap;
    char* vssp;
    int vssp_len;
    int vssp_cap;
};

struct http_response_message {
    char* data;
    int length;
    int capacity;
    int status;
    char connection[HTTP_CONNECTION_LEN];
    // Where the body starts and how long it is, found once from the head by
    // http_parse_response_head (-1 when unknown).
    int body_offset;
    int body_length;
};

// What the head builder needs of the service configuration.
struct http_target {
    const char* server_url;
};

struct http_net_type {
    int32_t number;
    const char* name;
    char proxy[64];  // empty: no proxy
    int32_t port;
};

// The net type table. Rows 1-4 (carrier gateways) and 5 (custom proxy) hold
// addresses that are settings: change them with http_set_net_type_proxy.
const http_net_type* http_net_type_row(int row);
int http_set_net_type_proxy(int row, const char* address, int port);
int http_net_type_id(const char* name);

http_request_message* http_new_request_message(int head_cap, int vssp_cap);
void http_release_request_message(http_request_message* req);
void http_reset_request_message(http_request_message* req);
int http_build_request_head(http_request_message* req, const http_target* cfg, const char* content_type, int net_type);
int http_rebuild_request_head(http_request_message* req, const http_target* cfg, const char* content_type, int form);
int http_add_vssp_part(http_request_message* req, vssp_packet* packet);

http_response_message* http_new_response_message(int capacity);
void http_release_response_message(http_response_message* rsp);
void http_reset_response_message(http_response_message* rsp);
int http_parse_response_head(http_response_message* rsp);
vssp_packet* http_parse_vssp_part(http_response_message* rsp);

// Finds the message length among the header lines of head (head_len bytes,
// ending with the empty line). Only whole header lines named "Content-Length"
// (any case) or "CL" count; the first one wins. -1 when none or malformed.
int http_find_content_length(const char* head, int head_len);
