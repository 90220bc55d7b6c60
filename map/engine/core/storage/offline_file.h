#pragma once

// Reading and writing the offline store's small JSON files. They are GBK text
// followed by one zero byte. Writes go to a temporary name, are flushed and
// renamed over the file, so a crash leaves the old file or the new one.
// Reads go GBK -> UTF-16 -> UTF-8 before parsing: a GBK trail byte can be a
// backslash or a quote, which a JSON reader would otherwise take for syntax.

#include <cjson/cJSON.h>

#include "map/engine/runtime/vstring.h"

namespace mapengine {

// Files larger than this are refused unread.
inline constexpr int kOfflineFileLimit = 8 * 1024 * 1024;

enum OfflineReadResult : int {
    kOfflineReadOk = 0,
    kOfflineReadMissing = 1,  // no such file: a fresh start
    kOfflineReadDamaged = 2,  // unreadable, too large or not JSON
};

// Parses the file; on kOfflineReadOk *root holds the tree (cJSON_Delete it).
OfflineReadResult ReadOfflineJson(const CVString& path, cJSON** root);
// Parses bytes held in memory the same way; null when they are not JSON.
cJSON* ParseOfflineJson(const char* gbk, int length);
// Keeps a damaged file beside its name (".bad") so the next save does not
// destroy what a person might still recover; 1 when it was moved.
int KeepDamagedFile(const CVString& path);

// Converts the UTF-16 text to GBK and writes it with a terminating zero byte,
// replacing the file whole; 1 or 0 (the old file then stays as it was).
int WriteOfflineText(const CVString& path, const CVString& text);
// Writes bytes as they are, replacing the file whole; 1 or 0.
int WriteOfflineBytes(const CVString& path, const void* bytes, int length);

// Appends "key":"text" with the text escaped for JSON.
void AppendQuoted(CVString& out, const char* key, const CVString& text);
void AppendQuotedInt(CVString& out, const char* key, int value);
void AppendBareInt(CVString& out, const char* key, int value);

// Members of a parsed object; false (value untouched) when absent or of
// another kind. An int member may be a number or a decimal in a string.
bool JsonText(const cJSON* object, const char* key, CVString& value);
bool JsonInt(const cJSON* object, const char* key, int& value);

// Decimal version texts compared as integers, an empty text counting 0:
// <0, 0 or >0.
int CompareVersions(const CVString& a, const CVString& b);

}  // namespace mapengine
