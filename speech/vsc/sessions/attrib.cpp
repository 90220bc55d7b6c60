/*
 * Turns a parameter string into name and value records: the text is split into heap-allocated
 * parts, each part is cut at its first "=" and trimmed, and the parts are freed before returning.
 */
#include "speech/vsc/sessions/attrib.h"

#include <cstdlib>

namespace {

// Trims blanks at both ends of [begin, end).
void trim(const char** begin, const char** end) {
    while (*begin < *end && (**begin == ' ' || **begin == '\t')) ++*begin;
    while (*end > *begin && ((*end)[-1] == ' ' || (*end)[-1] == '\t')) --*end;
}

}  // namespace

int obtain_attrib_and_value(const char* item, attrib_item* out) {
    if (!item || !out) return VSP_ERR_INVALID_PARA;
    // The first "=" splits, so the value may hold more of them: "a = b=c" gives "a" and "b=c".
    const char* eq = vsp_strchr(item, '=');
    if (!eq || eq == item) return VSP_ERR_INVALID_PARA;
    const char *nb = item, *ne = eq, *vb = eq + 1, *ve = item + vsp_strlen(item);
    trim(&nb, &ne);
    trim(&vb, &ve);
    if (nb == ne || vb == ve) return VSP_ERR_INVALID_PARA;
    // Longer names and values are cut to what the record holds.
    int nl = (int)(ne - nb), vl = (int)(ve - vb);
    if (nl > ATTRIB_NAME_LEN - 1) nl = ATTRIB_NAME_LEN - 1;
    if (vl > ATTRIB_VALUE_LEN - 1) vl = ATTRIB_VALUE_LEN - 1;
    vsp_memcpy(out->name, nb, nl);
    out->name[nl] = '\0';
    vsp_memcpy(out->value, vb, vl);
    out->value[vl] = '\0';
    return 0;
}

int vsc_parse_params(const char* text, attrib_item* items, int max, int* count) {
    if (!count) return VSP_ERR_INVALID_PARA;
    *count = 0;
    if (!text || !*text) return 0;
    char* parts[VSC_MAX_PARAM_ITEMS];
    int n = max < VSC_MAX_PARAM_ITEMS ? max : VSC_MAX_PARAM_ITEMS;
    int allowed = n;
    int ret = vsp_split_str(text, parts, &n, ",\n", 1);
    // The split writes its count into n; the cap keeps the cleanup inside the slots of parts
    // should a failed split report a larger number.
    int made = n < allowed ? n : allowed;
    if (ret != 0) {
        for (int i = 0; i < made; ++i) free(parts[i]);
        return VSP_ERR_INVALID_PARA;
    }
    for (int i = 0; i < n && ret == 0; ++i) ret = obtain_attrib_and_value(parts[i], &items[i]);
    for (int i = 0; i < n; ++i) free(parts[i]);
    // *count is still 0 here, although the records before the bad item have been filled.
    if (ret != 0) return VSP_ERR_INVALID_PARA;
    *count = n;
    return 0;
}
