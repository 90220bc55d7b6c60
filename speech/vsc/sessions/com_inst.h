// The common service instance of the speech client library: logs in with
// the common configuration, downloads one data blob and logs out. Also the
// user id file "usr.dat" that a login keeps. Used by one thread at a time.
#pragma once

#include "speech/vsc/sessions/conf_inst.h"
#include "speech/vsc/sessions/sess_resource.h"

#define COM_LOGIN_RESPONSE_SIZE 17408
#define COM_DOWNLOAD_RESPONSE_SIZE 525312

struct com_inst {
    sess_resource* res;  // service name "com"
    conf_inst* conf;     // the common configuration, not owned
    int16_t logged_in;
    char* data;  // the last download, owned, zero-terminated
    int data_len;
    http_response_message* response;
};

com_inst* new_com(conf_inst* conf);
void release_com(com_inst* com);
int com_login(com_inst* com, const char* user, const char* password);
int com_logout(com_inst* com);
// data points into the instance until the next download or its release.
int com_download_data(com_inst* com, const char* params, const char** data, int* length);

// "usr.dat" in the data folder, else in the folder of the application id's
// MD5 hex; the id goes into conf->uid (empty when none). Always 0.
int read_uid(conf_inst* conf);
// Writes uid into the application id's folder (0700), the file 0600.
int write_uid(conf_inst* conf, const char* uid);

// The handwriting instance: no public call makes one; it only holds its
// resource ("hcr") with a copy of the handwriting configuration's auth record.
struct hcr_inst {
    sess_resource* res;
    int32_t active;
    http_response_message* response;
    attrib_item* params;  // two lists of CONF_MAX_PARAMS items
    int32_t param_counts[2];
    char* buffer;
};
hcr_inst* new_hcr(const conf_inst* conf);
void release_hcr(hcr_inst* hcr);
