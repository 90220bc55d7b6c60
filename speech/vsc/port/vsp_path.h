// Files and paths of the speech client library, and the data folder that
// holds them.
#pragma once

#include "speech/vsc/port/vsc_errors.h"

#define VSP_MAX_PATH 260

// The folder that stands in for the working directory of the original
// library: "${CORVANE_HOME:-~/.local/share/corvane}/speech", made mode 0700.
// vsp_set_data_dir() overrides it (none restores the default).
void vsp_set_data_dir(const char* dir);
// Copies the data directory into out (VSP_MAX_PATH bytes), creating it when
// missing; 0, or VSP_ERR_OPEN_FILE when it cannot be made.
int vsp_data_dir(char* out);
// Relative names are placed in the data directory; absolute ones stay.
int vsp_data_path(char* out, const char* name);

const char* vsp_get_app_dir();
int vsp_mkdir(const char* path, int mode);
int vsp_access(const char* path, int mode);
int vsp_rename(const char* from, const char* to);
int vsp_unlink(const char* path);
int vsp_file_exists(const char* path);
int vsp_path_normalize(char* path);
int vsp_path_is_absolute(const char* path);
char* vsp_path_dir(char* out, const char* path);
char* vsp_path_join(char* dir, const char* name);
// Chooses the configuration file: name in directory (when one is given and
// the file exists there), else name in the data directory. 0, or a code.
int vsp_find_config_file(char* out, const char* name, const char* directory);
