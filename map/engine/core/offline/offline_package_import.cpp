/*
 * Runs a package import from the Documents folder to the record store on a thread of its own.
 * Start launches run, which settles a leftover journal, judges and sorts the packages, then
 * journals and unpacks each in turn, registers the unpacked cities and settles the journal again.
 * CheckPackage leaves the configuration it read in m_packageRecord, from which UnpackPackage takes
 * its size limit, so the two belong together. The importing and busy flags span the whole run, and
 * busy is cleared last because Start takes it as the sign that the old thread can be joined.
 */
#include "map/engine/core/offline/offline_package_import.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "map/engine/core/offline/offline_import.h"
#include "map/engine/core/storage/offline_file.h"
#include "map/engine/runtime/msg_queue.h"
#include "map/engine/runtime/vfile.h"

namespace mapengine {

namespace {

constexpr int kUiQueue = 2;
// 5 MiB (5 * 1048576) that must stay free on the disk; a double because free space is reported as
// one.
constexpr double kKeepFree = 5242880;
// Unpacked bytes allowed beyond a package's declared data size: its own
// configuration and check list.
constexpr long long kPackageListsAllowance = 1048576;

// Gives an empty string when the path can't be converted into the 512-byte buffer; callers treat
// empty as failure.
std::string native(const CVString& path) {
    char out[512];
    return PathToNative(path, out) ? std::string(out) : std::string();
}

// The zip file's name with its package endings turned into ".txt".
CVString textName(const CVString& zipName) {
    CVString name(zipName);
    name.Replace(static_cast<unsigned short>('\\'), static_cast<unsigned short>('/'));
    const int slash = name.ReverseFind('/');
    if (slash >= 0) name = name.Right(name.GetLength() - slash - 1);
    // Longer endings come first: "City.vmap.zip" becomes "City.txt" in one step, whereas replacing
    // ".vmap" first would end in "City.txt.txt".
    const char* endings[] = {".vmap.zip", ".vmap.vmap", ".vmap", ".zip"};
    for (const char* e : endings) {
        CVString from(e);
        CVString to(".txt");
        name.Replace(from.GetData(), to.GetData());
    }
    return name;
}

// An entry name that stays below the folder it is joined to.
bool staysInside(const std::string& name) {
    // A backslash is refused outright, so the loop below needs to split at "/" only.
    if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos) return false;
    size_t start = 0;
    while (start <= name.size()) {
        const size_t slash = name.find('/', start);
        const std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // Only a whole part equal to ".." is refused: "a/../b" fails, "a..b" passes.
        if (part == "..") return false;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return true;
}

}  // namespace

// The store is kept by reference and must outlive the importer. File names are appended straight
// to the base, so it too has to end with "/".
COfflinePackageImport::COfflinePackageImport(IOfflineRecordCommands& store, Poster post, const CVString& base,
                                             const CVString& documents)
    : m_store(store), m_post(std::move(post)), m_strBase(base), m_strDocuments(documents) {}

// The thread has to end before the package list is freed, since run works on that list.
COfflinePackageImport::~COfflinePackageImport() {
    Abandon();
    freePackages();
}

void COfflinePackageImport::Wait() { m_thread.CloseThread(); }

// The flag is lowered only after the join: earlier, the thread could miss it, and left up, it
// would end the next import at its first check.
void COfflinePackageImport::Abandon() {
    if (m_thread.GetHandle() == nullptr) return;
    m_cancel = true;
    m_thread.CloseThread();
    m_cancel = false;
}

// Leaves the journal and the packages in place, which is what lets the next import go on from
// there. Busy goes last, after the counters are reset, so that Start can't begin a new run in
// between.
void COfflinePackageImport::endAbandoned() {
    post(5, 1);
    m_packagesFound = 0;
    m_packagesLeft = 0;
    m_importing = 0;
    m_importBusy = 0;
}

void COfflinePackageImport::post(int kind, int value) {
    if (m_post) m_post(kUiQueue, EMSG_OFFLINE_STATE, kind, value);
}

// The list owns its entries as raw pointers, so they are deleted before it is emptied.
void COfflinePackageImport::freePackages() {
    for (int i = 0; i < m_packages.GetSize(); ++i) delete m_packages[i];
    m_packages.RemoveAll();
}

CVString COfflinePackageImport::zipPath(const CVString& zipName) const { return m_strDocuments + zipName; }

// Compares instead of subtracting, which could wrap. Read as unsigned, a stored size of -1 counts
// as 4294967295 and sorts after 5.
int COfflinePackageImport::ComparePackageSize(const tagOffLineFileInfo* a, const tagOffLineFileInfo* b) {
    const auto x = static_cast<unsigned>(a->dataSize);
    const auto y = static_cast<unsigned>(b->dataSize);
    return x > y ? 1 : (x < y ? -1 : 0);
}

int COfflinePackageImport::Start(int count) {
    if (count < 1 || m_importBusy.load() || m_importing.load()) return 0;
    // The previous import has ended (busy is cleared last); take its thread.
    Wait();
    m_importArgument = count;
    m_importedPackages = 0;
    // A failure of an earlier import says nothing about this one.
    m_importFailed = 0;
    // Both flags go up before the thread exists, so a second Start is refused even if run has not
    // begun yet; a failed creation takes them down again.
    m_importing = 1;
    m_importBusy = 1;
    const auto proc = [](void* self) -> void* {
        static_cast<COfflinePackageImport*>(self)->run();
        return nullptr;
    };
    // Through this: joined before it goes. The destructor abandons the import and
    // joins its thread first; the thread only posts to the interface queue and
    // writes the record store, never into what could destroy the importer.
    if (!m_thread.CreateThread(proc, this, 0, "map offline import")) {
        m_importBusy = 0;
        m_importing = 0;
        post(5, 1);
        return 0;
    }
    return 1;
}

// Looks first for the text file named after the package. Failing that, it takes the name of the
// first zip entry containing ".cfg" and reads that file from the base folder. It extracts nothing
// itself, so CheckPackage calls UnzipCfg beforehand.
int COfflinePackageImport::ReadPackageCfg(const CVString& zipName) {
    const CVString source = m_strBase + "VururMap/Mapdata/";
    const CVString text = source + textName(zipName);
    CVFile probe;
    if (probe.Open(text, kFileRead)) {
        probe.Close();
        return ReadOfflineCfg(text, m_packageRecord);
    }
    const std::string zip = native(zipPath(zipName));
    unzFile file = zip.empty() ? nullptr : unzOpen64(zip.c_str());
    if (file == nullptr) return 0;
    unz_global_info64 global{};
    std::string entry;
    if (unzGetGlobalInfo64(file, &global) == UNZ_OK && unzGoToFirstFile(file) == UNZ_OK) {
        for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
            // One byte more than the size passed below, so a name cut at 256 characters still ends
            // in a zero.
            char name[257] = {};
            unz_file_info64 info{};
            if (unzGetCurrentFileInfo64(file, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) != UNZ_OK) break;
            if (std::strstr(name, ".cfg") != nullptr) {
                entry = name;
                break;
            }
            if (i + 1 < global.number_entry && unzGoToNextFile(file) != UNZ_OK) break;
        }
    }
    unzClose(file);
    // The name is joined to the base folder and the file there is read and then removed, so a name
    // leading out of the folder must stop here.
    if (entry.empty() || !staysInside(entry)) return 0;
    const CVString path = m_strBase + CVString(entry.c_str());
    if (!ReadOfflineCfg(path, m_packageRecord)) return 0;
    CVFile::Remove(path);
    return 1;
}

int COfflinePackageImport::CheckPackage(const CVString& zipName, tagOffLineFileInfo* info) {
    if (!UnzipCfg(zipPath(zipName), m_strBase, textName(zipName))) return 0;
    if (!ReadPackageCfg(zipName)) return 1;
    const COLUpdateElement& p = m_packageRecord.local;
    COLUpdateRecord key;
    key.local.id = p.id;
    COLUpdateRecord* stored = nullptr;
    if (m_store.Command(5, &key, &stored) == 1 && stored != nullptr) {
        const COLUpdateElement& s = stored->local;
        const int d = CompareVersions(p.dataVersion, s.dataVersion);
        const int m = CompareVersions(p.mapVersion, s.mapVersion);
        const int c = CompareVersions(p.cityVersion, s.cityVersion);
        // Refused only if no version is newer than the stored one and at least one is older. Data
        // older but city newer is accepted, and so are three equal versions, which lets a package
        // be unpacked again after an interrupted import.
        if ((d != 0 || m != 0 || c != 0) && d <= 0 && m <= 0 && c <= 0) return 2;
    }
    if (info != nullptr) {
        info->id = p.id;
        info->dataSize = p.size;
        info->name = p.name;
        // The order city, data, map must match the string settleJournal builds from the store, as
        // the two are compared as text.
        info->version = p.cityVersion + "." + p.dataVersion + "." + p.mapVersion;
    }
    return 3;
}

int COfflinePackageImport::UnpackPackage(const CVString& zipName) {
    // Checked again although the scan accepted it: the scan left the record of the last package it
    // read, and the limit below needs this one's.
    if (CheckPackage(zipName, nullptr) != 3) return 0;
    // The bytes actually unpacked are held to what the package declares
    // (with room for its configuration and check list) and to the free
    // space less the reserve; the sizes inside the zip are not trusted.
    long long total = 0;
    double free = 0;
    GetDiskSpace(&total, &free);
    // The size is read as unsigned, so one beyond 2^31 doesn't turn negative; the sum is done in
    // 64 bits.
    const long long declared = static_cast<unsigned>(m_packageRecord.local.size) + kPackageListsAllowance;
    const double room = free - kKeepFree;
    // With 10000000 bytes declared and 12000000 free, declared is 11048576 and room 6757120, so
    // the limit is 6757120. With no room it is 0, not negative.
    const long long limit =
        room <= 0 ? 0 : (room < static_cast<double>(declared) ? static_cast<long long>(room) : declared);
    if (!UnzipAll(zipPath(zipName), m_strBase, limit, &m_cancel)) return 0;
    ++m_importedPackages;
    return 1;
}

// Rebuilds the list from scratch and returns the number of accepted packages; 0 also stands for a
// failed disk query or folder search.
int COfflinePackageImport::ScanPackages(char* volumeTag) {
    tagDiskSpaceInfo disk{};
    if (!GetDiskSpaceInfo(&disk)) return 0;
    if (volumeTag != nullptr) *volumeTag = '0';
    freePackages();
    CVArray<tagZipPackageInfo> zips;
    if (FindZipPackages(0, zips) < 0) return 0;
    for (int i = 0; i < zips.GetSize(); ++i) {
        auto* info = new tagOffLineFileInfo;
        if (CheckPackage(zips[i].name, info) != 3) {
            delete info;
            continue;
        }
        info->fileSize = zips[i].size;
        info->path = zips[i].name;
        // From here the list owns info; rejected entries were deleted above.
        m_packages.Add(info);
    }
    return m_packages.GetSize();
}

// Rewrites the whole file with every package journaled in this run, so it must be called before
// each unpacking. The keys z, u, i and v are those settleJournal reads back.
void COfflinePackageImport::journalPackage(const tagOffLineFileInfo& info) {
    JournalEntry entry;
    entry.zip = native(info.path);
    entry.size = info.fileSize;
    entry.id = info.id;
    entry.version = native(info.version);
    if (entry.zip.empty()) return;
    m_journal.push_back(entry);
    cJSON* root = cJSON_CreateArray();
    for (const JournalEntry& e : m_journal) {
        cJSON* o = cJSON_CreateObject();
        cJSON_AddStringToObject(o, "z", e.zip.c_str());
        cJSON_AddNumberToObject(o, "u", e.size);
        cJSON_AddNumberToObject(o, "i", e.id);
        cJSON_AddStringToObject(o, "v", e.version.c_str());
        cJSON_AddItemToArray(root, o);
    }
    char* text = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    // Without a journal a crash costs a second import of the package, not
    // the package: it is deleted only after its city is registered.
    if (text != nullptr) WriteOfflineBytes(m_strBase + kJournalFile, text, static_cast<int>(std::strlen(text)));
    cJSON_free(text);
}

// Called at the start of a run for a leftover journal and after registration for its own. Entries
// that fail a check are skipped and their packages stay, but the journal itself is removed in
// either case, even when it can't be parsed.
int COfflinePackageImport::settleJournal() {
    m_journal.clear();
    const CVString journal = m_strBase + kJournalFile;
    const std::string path = native(journal);
    std::FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (f == nullptr) return 0;
    std::string bytes;
    char chunk[4096];
    size_t n;
    // Stops once the limit is passed, so at most one chunk too many is held; such a file is then
    // not parsed at all.
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && bytes.size() <= static_cast<size_t>(kOfflineFileLimit))
        bytes.append(chunk, n);
    std::fclose(f);
    cJSON* root = bytes.size() > static_cast<size_t>(kOfflineFileLimit)
                      ? nullptr
                      : cJSON_ParseWithLength(bytes.data(), bytes.size());
    const cJSON* item = nullptr;
    if (cJSON_IsArray(root)) {
        cJSON_ArrayForEach(item, root) {
            CVString zip, version;
            int size = 0, id = 0;
            if (!JsonText(item, "z", zip) || !JsonText(item, "v", version) || !JsonInt(item, "u", size) ||
                !JsonInt(item, "i", id))
                continue;
            // Only a plain name in the Documents folder, and only the file
            // that was unpacked: a package put there since, under the same
            // name, is a new one.
            if (zip.IsEmpty() || zip.Find(static_cast<unsigned short>('/')) >= 0 ||
                zip.Find(static_cast<unsigned short>('\\')) >= 0)
                continue;
            CVFile package;
            if (!package.Open(zipPath(zip), kFileRead) || package.GetLength() != size) continue;
            package.Close();
            COLUpdateRecord key;
            key.local.id = id;
            COLUpdateRecord* stored = nullptr;
            if (m_store.Command(5, &key, &stored) != 1 || stored == nullptr) continue;
            const COLUpdateElement& s = stored->local;
            const CVString held = s.cityVersion + "." + s.dataVersion + "." + s.mapVersion;
            // The city must be finished and at exactly the journaled versions; otherwise the zip
            // may still be needed and is kept.
            if (s.state == COLUpdateElement::kFinished && held.Compare(version.GetData()) == 0)
                CVFile::Remove(zipPath(zip));
        }
    }
    cJSON_Delete(root);
    CVFile::Remove(journal);
    return 1;
}

void COfflinePackageImport::run() {
    m_importBusy = 1;
    // What an import stopped by a crash began: its registered packages go
    // now; the others are still in the Documents folder and are imported
    // again below.
    settleJournal();
    if (cancelled()) return endAbandoned();
    tagDiskSpaceInfo disk{};
    if (!GetDiskSpaceInfo(&disk)) {
        m_importBusy = 0;
        m_importing = 0;
        post(5, 1);
        return;
    }
    CVArray<tagZipPackageInfo> zips;
    // A negative result counts as no packages. The run still goes on to ImportMapdata, so cities
    // unpacked by an earlier import can be registered without any zip present.
    const int found = FindZipPackages(0, zips);
    const int n = found < 0 ? 0 : found;
    m_packagesFound = n;
    bool success = false;
    if (n >= 1) {
        m_importBusy = 1;
        m_importing = 1;
        char tag = 0;
        const int m = ScanPackages(&tag);
        if (cancelled()) return endAbandoned();
        // The rejected packages: with 5 found and 3 accepted, 2 are left.
        m_packagesLeft = n - m;
        if (m >= 1) {
            // Smallest first, so that as many packages as possible are unpacked before space runs
            // out. The "< 0" makes equal sizes compare false both ways, as std::sort requires.
            std::sort(
                m_packages.GetData(), m_packages.GetData() + m_packages.GetSize(),
                [](const tagOffLineFileInfo* a, const tagOffLineFileInfo* b) { return ComparePackageSize(a, b) < 0; });
            bool stopped = false;
            for (int i = 0; i < m_packages.GetSize(); ++i) {
                m_importing = 1;
                // Repeated for each package, so a flag turned on in the meantime goes off again.
                m_pEnabled->store(0);
                post(2, i + 1);
                long long total = 0;
                double free = 0;
                GetDiskSpace(&total, &free);
                if (static_cast<double>(static_cast<unsigned>(m_packages[i]->dataSize)) > free - kKeepFree) {
                    // Counts this package, those after it and the rejected ones: with 5 found, 3
                    // accepted and a stop at i = 1, 4 are left.
                    m_packagesLeft = n - i;
                    stopped = true;
                    break;
                }
                if (cancelled()) return endAbandoned();
                journalPackage(*m_packages[i]);
                if (!UnpackPackage(m_packages[i]->path)) {
                    // A cancelled unpacking also returns 0, so the flag is checked before the
                    // result is counted as a failure. A real failure ends the loop only; packages
                    // unpacked before it are still registered below.
                    if (cancelled()) return endAbandoned();
                    m_importFailed = 1;
                    m_packagesLeft = n - i;
                    stopped = true;
                    break;
                }
            }
            success = !stopped && m_importFailed.load() == 0;
        }
    }
    const int imported = ImportMapdata(m_strBase, m_store, m_post, &m_cancel);
    if (cancelled()) return endAbandoned();
    // Has to follow the registration, because it deletes only packages whose city the store
    // already holds.
    settleJournal();
    post(5, success ? 0 : 1);
    // Busy is still set here, so Start keeps refusing until the counters below are reset.
    m_importing = 0;
    if (imported <= 0) {
        if (n <= 0) {
            m_packagesFound = 0;
            m_packagesLeft = 0;
            m_importBusy = 0;
            return;
        }
        // Nothing was registered, so every package found counts as left, including those that were
        // unpacked.
        m_packagesLeft = n;
    }
    if (m_packagesLeft.load() >= 1) post(3, m_packagesLeft.load());
    m_packagesFound = 0;
    m_packagesLeft = 0;
    m_importBusy = 0;
}

}  // namespace mapengine
