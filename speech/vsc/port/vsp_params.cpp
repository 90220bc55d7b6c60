/*
 * Cleans and splits parameter text that may hold double-byte characters. The splitter copies each
 * piece to the heap and can pass it to the trimmer, which edits in place and returns the new
 * length.
 */
#include "speech/vsc/port/vsp_params.h"

#include <cstdlib>

#include "speech/vsc/port/vsc_errors.h"
#include "speech/vsc/port/vsp_string.h"

// A high byte right before the terminator does not count as a lead, so a cut-off character is
// treated as one byte.
bool vsp_is_dbcs_lead(const unsigned char* p) { return (p[0] & 0x80) && p[1] != 0; }

int vsp_trim(char* text, char extra) {
    if (!text) return 0;
    auto* s = reinterpret_cast<unsigned char*>(text);
    size_t len = vsp_strlen(text);
    auto removable = [&](size_t i, size_t* width) {
        if (s[i] == 0xA1 && i + 1 < len && s[i + 1] == 0xA1) {
            *width = 2;
            return true;
        }
        *width = (vsp_is_dbcs_lead(s + i) && i + 1 < len) ? 2 : 1;
        return *width == 1 && (s[i] < 32 || s[i] == (unsigned char)extra);
    };
    // Walk forward character by character so a double-byte character's second
    // byte is never mistaken for a character of its own; remember where the
    // last character that stays ends.
    size_t start = 0, width = 0;
    while (start < len && removable(start, &width)) start += width;
    size_t end = start;
    for (size_t i = start; i < len; i += width) {
        // The end moves only past characters that stay, so inner blanks survive: "\ta b " with a
        // space as extra has start 1 and end 4, leaving "a b".
        if (!removable(i, &width)) end = i + width;
    }
    if (end > len) end = len;
    size_t n = end - start;
    if (start > 0) vsp_memmove(text, text + start, (int)n);
    text[n] = '\0';
    return (int)n;
}

// On entry count holds the capacity of items, on return the number of pieces found, empty ones
// included: "a,,b" split at commas gives 3. Pieces beyond the capacity are counted but not stored;
// the stored ones still belong to the caller, who frees them.
int vsp_split_str(const char* text, char** items, int* count, const char* seps, int trim) {
    if (!count) return VSP_ERR_NULL_HANDLE;
    int allowed = *count;
    *count = 0;
    if (!text || !*text) return 0;
    int found = 0;
    const char* piece = text;
    for (const char* p = text;; ++p) {
        if (*p == '\0' || vsp_strchr(seps, *p)) {
            if (found < allowed && items) {
                int n = (int)(p - piece);
                // Longer pieces are cut to 200 bytes, before any trimming.
                if (n > 200) n = 200;
                char* item = (char*)malloc((size_t)n + 1);
                if (!item) {
                    // The count is still 0 here, so after this failure the caller has nothing to
                    // free.
                    for (int i = 0; i < found; ++i) free(items[i]);
                    return VSP_ERR_NO_ENOUGH_BUFFER;
                }
                vsp_memcpy(item, piece, n);
                item[n] = '\0';
                if (trim) vsp_trim(item, ' ');
                items[found] = item;
            }
            ++found;
            if (*p == '\0') break;
            piece = p + 1;
        }
    }
    *count = found;
    return found > allowed ? VSP_ERR_NO_ENOUGH_BUFFER : 0;
}
