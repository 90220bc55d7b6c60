/*
 * Turns unpacked city packages into registered offline cities. ImportMapdata drives the work: for
 * each configuration it parses the record, asks the store whether the city may be replaced, and
 * reads the check list with the same base name. Two passes over that list follow, the first
 * verifying every tile file and the second moving them. Registration comes last, and the
 * configuration file is removed only after the store accepts the record, so an interrupted or
 * failed city is found again by the next import. The names already moved are shared by the cities
 * of one run, since their check lists may name the same tile.
 */
#include "map/engine/core/offline/offline_import.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "map/engine/core/storage/offline_file.h"
#include "map/engine/runtime/md5_base64.h"
#include "map/engine/runtime/msg_queue.h"
#include "map/engine/runtime/vfile.h"

namespace mapengine {

namespace {

// Both the length of each digested span and the smallest file verify accepts.
constexpr int kDigestSpan = 1024;
constexpr int kUiQueue = 2;

bool text(const cJSON* o, const std::string& key, CVString& value) { return JsonText(o, key.c_str(), value); }

// The string test runs before JsonInt, so a bare JSON number is refused here, while number() below
// refuses a quoted one.
bool decimal(const cJSON* o, const std::string& key, int& value) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(o, key.c_str());
    return cJSON_IsString(item) && JsonInt(o, key.c_str(), value);
}

// The range is checked here because readElement casts the result to int, which is undefined for a
// double outside that range.
bool number(const cJSON* o, const std::string& key, double& value) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(o, key.c_str());
    if (!cJSON_IsNumber(item) || item->valuedouble < -2147483648.0 || item->valuedouble > 2147483647.0) return false;
    value = item->valuedouble;
    return true;
}

// The prefix is joined to each key, so "l" reads "li", "ln", "ldv" and so on. A missing or
// mistyped key fails the whole element and may leave e half filled, which is why recordFromTree
// reads into a record of its own.
bool readElement(const cJSON* o, const char* p, COLUpdateElement& e) {
    const std::string k(p);
    double ratio, size, state, x, y;
    if (!decimal(o, k + "i", e.id) || !text(o, k + "n", e.name) || !number(o, k + "r", ratio) ||
        !number(o, k + "u", size) || !number(o, k + "l", state) || !number(o, k + "x", x) || !number(o, k + "y", y) ||
        !text(o, k + "dv", e.dataVersion) || !text(o, k + "mv", e.mapVersion) || !decimal(o, k + "b", e.baseLevel) ||
        !decimal(o, k + "s", e.startLevel) || !decimal(o, k + "e", e.endLevel) || !text(o, k + "cv", e.cityVersion))
        return false;
    // The package gives a percentage; the store keeps hundredths of one.
    if (ratio < 0 || ratio > 100) return false;
    // Adding 0.5 rounds to the nearest hundredth: 33.337 becomes 3333.7, then 3334.2, and is
    // stored as 3334.
    e.ratio = static_cast<int>(ratio * 100 + 0.5);
    e.size = static_cast<int>(size);
    e.state = static_cast<int>(state);
    e.x = static_cast<int>(x);
    e.y = static_cast<int>(y);
    const cJSON* blocks = cJSON_GetObjectItemCaseSensitive(o, (k + "t").c_str());
    if (!cJSON_IsArray(blocks) || cJSON_GetArraySize(blocks) < 1) return false;
    const cJSON* b = nullptr;
    cJSON_ArrayForEach(b, blocks) {
        CVString name;
        // One bad block name refuses the element; dropping just that name would register a city
        // with a gap in its area.
        if (!JsonText(b, "d", name) || !IsOfflineBlockName(name)) return false;
        e.blockNames.Add(name);
    }
    return true;
}

// Units from 0x80 up become '?', which TileBlockFolder refuses, instead of being cut down to a
// byte that might look like a permitted character.
std::string narrow(const CVString& s) {
    std::string out;
    for (int i = 0; i < s.GetLength(); ++i) out.push_back(s[i] < 0x80 ? static_cast<char>(s[i]) : '?');
    return out;
}

// A short read counts as a mismatch. An expected text left empty by ReadOfflineChk can never equal
// the 32 digits computed here.
bool digestMatches(CVFile& file, int offset, const char* expected) {
    unsigned char bytes[kDigestSpan];
    file.Seek(offset, 0);
    if (file.Read(bytes, kDigestSpan) != kDigestSpan) return false;
    char hex[33];
    MD5::HexDigest(hex, bytes, kDigestSpan);
    std::string want(expected);
    std::transform(want.begin(), want.end(), want.begin(), [](unsigned char c) { return std::tolower(c); });
    return want == hex;
}

// The length is compared before anything is hashed. A file of 1500 bytes is still accepted: its
// last span starts at 476 and overlaps the first.
bool verify(const CVString& path, const tag_CheckInfo& entry) {
    CVFile file;
    if (!file.Open(path, kFileRead)) return false;
    const int length = file.GetLength();
    if (length != entry.size || length < kDigestSpan) return false;
    return digestMatches(file, 0, entry.smd5) && digestMatches(file, length - kDigestSpan, entry.emd5);
}

// Existence is tested by opening for reading, so a file that cannot be opened counts as absent and
// ImportMapdata looks for it at its destination instead.
bool exists(const CVString& path) {
    CVFile file;
    return file.Open(path, kFileRead) != 0;
}

// "1234_567_18.map" has 15 characters; the first 11 are kept and ".dat" is added. Names without
// that ending pass through unchanged.
CVString datName(const CVString& name) {
    const int n = name.GetLength();
    if (n >= 4 && name.Right(4).Compare(".map") == 0) return name.Left(n - 4) + ".dat";
    return name;
}

// A tile file already at its destination. A crash between the copy and the
// rename leaves the whole copy under the temporary name: it is put in place.
bool movedBefore(const CVString& destination, const tag_CheckInfo& entry) {
    if (verify(destination, entry)) return true;
    const CVString temporary = destination + ".tmp";
    char from[512], to[512];
    // The temporary copy must verify before the rename, so a copy cut short is not put in place.
    return verify(temporary, entry) && PathToNative(temporary, from) && PathToNative(destination, to) &&
           std::rename(from, to) == 0;
}

bool moved(const std::vector<std::u16string>& list, const CVString& name) {
    const std::u16string key(reinterpret_cast<const char16_t*>(name.GetData()), static_cast<size_t>(name.GetLength()));
    return std::find(list.begin(), list.end(), key) != list.end();
}

}  // namespace

void GetOfflineBasePath(CVString& out) {
    unsigned short path[512] = {};
    GetDataPath(path, 512);
    CVString data(path);
    // Backslashes are turned first because the search below looks only for "/". "D:\maps\data"
    // yields "D:/maps/" plus the fixed folder; a path without a separator yields the folder alone,
    // a relative path.
    data.Replace(static_cast<unsigned short>('\\'), static_cast<unsigned short>('/'));
    const int slash = data.ReverseFind('/');
    out = (slash < 0 ? CVString() : data.Left(slash + 1)) + "VururMapSdk/";
}

namespace {

// out is assigned only after both elements were read. A null root from a failed parse is refused
// by the array test.
int recordFromTree(const cJSON* root, COLUpdateRecord& out) {
    if (!cJSON_IsArray(root) || cJSON_GetArraySize(root) != 1) return 0;
    const cJSON* o = cJSON_GetArrayItem(root, 0);
    COLUpdateRecord r;
    if (!cJSON_IsObject(o) || !readElement(o, "l", r.local) || !readElement(o, "s", r.server)) return 0;
    out = r;
    return 1;
}

}  // namespace

int ParseOfflineCfg(const char* gbk, int length, COLUpdateRecord& out) {
    cJSON* root = ParseOfflineJson(gbk, length);
    const int ok = recordFromTree(root, out);
    cJSON_Delete(root);
    return ok;
}

int ReadOfflineCfg(const CVString& path, COLUpdateRecord& out) {
    cJSON* root = nullptr;
    if (ReadOfflineJson(path, &root) != kOfflineReadOk) return 0;
    const int ok = recordFromTree(root, out);
    cJSON_Delete(root);
    return ok;
}

// Returns 1 for any readable array, even when every entry was skipped, so the caller must test the
// size as well. Entries are added to what out already holds.
int ReadOfflineChk(const CVString& path, CVArray<tag_CheckInfo>& out) {
    cJSON* root = nullptr;
    if (ReadOfflineJson(path, &root) != kOfflineReadOk) return 0;
    if (!cJSON_IsArray(root)) {
        cJSON_Delete(root);
        return 0;
    }
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, root) {
        tag_CheckInfo entry;
        const cJSON* size = cJSON_GetObjectItemCaseSensitive(item, "size");
        const cJSON* s = cJSON_GetObjectItemCaseSensitive(item, "smd5");
        const cJSON* e = cJSON_GetObjectItemCaseSensitive(item, "emd5");
        if (!cJSON_IsNumber(size) || !cJSON_IsString(s) || !cJSON_IsString(e) || !JsonText(item, "name", entry.name))
            continue;
        if (size->valuedouble < 0 || size->valuedouble > 2147483647.0) continue;
        entry.size = static_cast<int>(size->valuedouble);
        // A digest text that does not fit stays empty and fails verification.
        if (std::strlen(s->valuestring) < sizeof entry.smd5) std::strcpy(entry.smd5, s->valuestring);
        if (std::strlen(e->valuestring) < sizeof entry.emd5) std::strcpy(entry.emd5, e->valuestring);
        out.Add(entry);
    }
    cJSON_Delete(root);
    return 1;
}

// Looks the city up by its local id alone. Equal versions pass, so the same package can be
// imported again; a newer data version does not make up for an older map or city version.
int IsPackageNewer(IOfflineRecordCommands& store, const COLUpdateRecord& record) {
    COLUpdateRecord key;
    key.local.id = record.local.id;
    COLUpdateRecord* stored = nullptr;
    if (store.Command(5, &key, &stored) != 1 || stored == nullptr) return 1;
    const COLUpdateElement& s = stored->local;
    if (s.dataVersion.IsEmpty() || s.mapVersion.IsEmpty() || s.cityVersion.IsEmpty()) return 0;
    const COLUpdateElement& r = record.local;
    return CompareVersions(r.dataVersion, s.dataVersion) >= 0 && CompareVersions(r.mapVersion, s.mapVersion) >= 0 &&
                   CompareVersions(r.cityVersion, s.cityVersion) >= 0
               ? 1
               : 0;
}

bool TileBlockFolder(const CVString& tileName, CVString& folder) {
    const std::string name = narrow(tileName);
    if (name.empty() || name.size() > 255) return false;
    // Path separators are not in the permitted set, so a name cannot lead out of its block folder.
    for (const char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '-') return false;
    size_t i = 0;
    long x = 0, y = 0;
    size_t digits = 0;
    // Nine digits at most keep the value within int. A tenth digit in the first number stands
    // where "_" is required, and the name is refused.
    for (; i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])) && digits < 9; ++i, ++digits)
        x = x * 10 + (name[i] - '0');
    if (digits == 0 || i >= name.size() || name[i] != '_') return false;
    digits = 0;
    for (++i; i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])) && digits < 9; ++i, ++digits)
        y = y * 10 + (name[i] - '0');
    if (digits == 0) return false;
    // At most nine digits each, so both numbers fit an int.
    char text[48];
    // Dividing by ten gathers neighbouring tiles: first numbers 1230 to 1239 all go to folders
    // starting "123_".
    std::snprintf(text, sizeof text, "%d_%d/", static_cast<int>(x / 10), static_cast<int>(y / 10));
    folder = CVString(text);
    return true;
}

int ImportMapdata(const CVString& base, IOfflineRecordCommands& store,
                  const std::function<void(int queue, unsigned msg, int wParam, int lParam)>& post,
                  const std::atomic<bool>* cancel) {
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };
    CVString source = base + "VururMap/Mapdata/";
    const CVString target = base + "data/";
    CVArray<CVString> configs;
    const bool listed = CVFile::IsDirectoryExist(source) && CVFile::FindFiles(source, CVString("cfg"), configs) >= 0;
    if (!listed) {
        // A missing source folder is still reported, as zero cities, so the receiver learns that
        // the import has ended.
        if (post) post(kUiQueue, EMSG_OFFLINE_STATE, 6, 0);
        return 0;
    }
    std::vector<CVString> names;
    for (int i = 0; i < configs.GetSize(); ++i)
        if (configs[i].GetLength() > 4 && configs[i].Right(4).Compare(".cfg") == 0) names.push_back(configs[i]);
    // Sorting makes the order of cities independent of the directory listing; it decides which
    // city moves a tile that several of them name.
    std::sort(names.begin(), names.end(),
              [](const CVString& a, const CVString& b) { return WcsCmp(a.GetData(), b.GetData()) < 0; });

    std::vector<std::u16string> movedNames;
    int imported = 0;
    for (const CVString& cfg : names) {
        if (cancelled()) return imported;
        COLUpdateRecord record;
        if (!ReadOfflineCfg(source + cfg, record)) continue;
        if (!IsPackageNewer(store, record)) continue;
        CVArray<tag_CheckInfo> checks;
        const CVString chk = cfg.Left(cfg.GetLength() - 4) + ".chk";
        // An empty check list is refused too, as the city would otherwise be registered without a
        // single file having been verified.
        if (!ReadOfflineChk(source + chk, checks) || checks.GetSize() == 0) continue;

        // A tile file whose source is gone was moved by an import that stopped
        // before the city was registered: its destination (or the copy that
        // did not reach its name) must pass the same check, and it is not
        // moved again.
        std::vector<bool> inPlace(static_cast<size_t>(checks.GetSize()), false);
        bool ok = true;
        // First pass: the whole list is checked before any source file is moved, so one bad tile
        // fails the city while its sources are still in the package.
        for (int i = 0; i < checks.GetSize() && ok; ++i) {
            if (cancelled()) return imported;
            if (moved(movedNames, checks[i].name)) continue;
            CVString folder;
            ok = TileBlockFolder(checks[i].name, folder);
            if (!ok) break;
            const CVString from = source + folder + checks[i].name;
            if (exists(from)) {
                ok = verify(from, checks[i]);
            } else {
                ok = movedBefore(target + folder + datName(checks[i].name), checks[i]);
                inPlace[static_cast<size_t>(i)] = ok;
            }
        }
        for (int i = 0; i < checks.GetSize() && ok; ++i) {
            if (cancelled()) return imported;
            const CVString& name = checks[i].name;
            // Also catches a name listed twice in this check list: the first entry has moved the
            // source, and a second move would find nothing there.
            if (moved(movedNames, name)) continue;
            if (inPlace[static_cast<size_t>(i)]) {
                // Recorded although nothing was moved, so later cities naming this tile skip it as
                // well.
                movedNames.emplace_back(reinterpret_cast<const char16_t*>(name.GetData()),
                                        static_cast<size_t>(name.GetLength()));
                continue;
            }
            CVString folder;
            // The result needs no test: a name that gets this far passed the same call in the
            // first pass.
            TileBlockFolder(name, folder);
            const CVString dir = target + folder;
            if (!CVFile::IsDirectoryExist(dir) && !CVFile::CreateDirectory(dir)) {
                ok = false;
                break;
            }
            // The new file is copied under a temporary name and renamed over
            // the old one, so a failure or a crash leaves the old file whole.
            const CVString destination = dir + datName(name);
            const CVString temporary = destination + ".tmp";
            char from[512], to[512];
            if (!CVFile::Rename(source + folder + name, temporary)) {
                // Clears whatever the failed move may have left under the temporary name.
                CVFile::Remove(temporary);
                ok = false;
                break;
            }
            if (!PathToNative(temporary, from) || !PathToNative(destination, to) || std::rename(from, to) != 0) {
                CVFile::Rename(temporary, source + folder + name);  // back where it was verified
                ok = false;
                break;
            }
            movedNames.emplace_back(reinterpret_cast<const char16_t*>(name.GetData()),
                                    static_cast<size_t>(name.GetLength()));
        }
        // Tiles moved before the failure stay at their destination; the next import finds their
        // sources gone and accepts them through movedBefore.
        if (!ok) continue;
        CVArray<COLUpdateRecord> one;
        one.Add(record);
        // The configuration is removed only after the store has accepted the city. Removing it
        // earlier would leave moved tiles with nothing to bring the next import back to them.
        if (store.Command(18, &one, nullptr) == 1) {
            CVFile::Remove(source + cfg);
            ++imported;
        }
    }
    if (post) post(kUiQueue, EMSG_OFFLINE_STATE, 6, imported);
    return imported;
}

}  // namespace mapengine
