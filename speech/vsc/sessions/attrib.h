// Parameter strings of the speech client library: items of a name, "=" and a
// value, separated by "," or newline. Every separator ends an item, so a
// trailing one makes an empty, invalid item.
#pragma once

#include "speech/vsc/sessions/conf_inst.h"

#define VSC_MAX_PARAM_ITEMS 64

// Parses text into at most max items (0 items for an empty text). 0, or
// VSP_ERR_INVALID_PARA for a string that does not split or an invalid item.
int vsc_parse_params(const char* text, attrib_item* items, int max, int* count);
// One item: "name=value", both trimmed of blanks; the name at most 63
// characters, the value at most 255.
int obtain_attrib_and_value(const char* item, attrib_item* out);
