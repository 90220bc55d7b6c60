#pragma once

// Helpers shared by the reply parsers (not part of the library's interface).

#include <cjson/cJSON.h>

#include <string>

#include "map/engine/runtime/vstring.h"

namespace mapengine::parse {

// The member `key` of an object when it exists and passes `is`, else null.
const cJSON* Member(const cJSON* parent, const char* key, cJSON_bool (*is)(const cJSON*));
inline const cJSON* Object(const cJSON* parent, const char* key) { return Member(parent, key, cJSON_IsObject); }
inline const cJSON* Array(const cJSON* parent, const char* key) { return Member(parent, key, cJSON_IsArray); }
inline const cJSON* String(const cJSON* parent, const char* key) { return Member(parent, key, cJSON_IsString); }
inline const cJSON* Number(const cJSON* parent, const char* key) { return Member(parent, key, cJSON_IsNumber); }

// UTF-8 to GBK (characters GBK lacks are dropped) and to UTF-16.
std::string Utf8ToGbk(const char* utf8);
std::u16string Utf8ToUtf16(const char* utf8);
void AssignUtf8(CVString& out, const char* utf8);
void AssignUtf16(CVString& out, const std::u16string& text);
std::u16string GbkToUtf16(const char* gbk);

// Copies a GBK text into a field of `capacity` bytes: at most capacity - 1
// bytes, never half a double-byte character, the rest of those bytes zeroed,
// the last byte untouched.
void CopyGbkField(char* dest, int capacity, const std::string& gbk);

// A double as int32: truncated toward zero, held at the limits, NaN as 0.
int ClampToInt(double v);
// Decimal texts: leading blanks, an optional sign, as far as the digits go;
// 0 when nothing fits. Integers are held at the 32-bit limits.
int TextToInt(const char* text);
double TextToDouble(const char* text);
// The integer of a JSON string member's text, 0 when absent.
bool StringMemberInt(const cJSON* parent, const char* key, int& value);
bool StringMemberDouble(const cJSON* parent, const char* key, double& value);

}  // namespace mapengine::parse
