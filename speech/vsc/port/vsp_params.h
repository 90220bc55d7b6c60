// Parameter strings of the speech client library: splitting at separators
// and trimming (double-byte aware).
#pragma once

int vsp_split_str(const char* text, char** items, int* count, const char* seps, int trim);
int vsp_trim(char* text, char extra);
bool vsp_is_dbcs_lead(const unsigned char* p);
