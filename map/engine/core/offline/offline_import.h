#pragma once

// The second half of an offline package import: cities unpacked into the
// source folder (base + "VururMap/Mapdata/") are checked against the record
// store, their tile files verified by size and the MD5 digests of their first
// and last 1024 bytes, moved into the offline tile folder (base + "data/",
// ".map" becoming ".dat") and the city registered as finished (store command
// 18). Runs on the import thread; the store takes its own lock.
//
// Names read from a package (tile files of a check list, block names of a
// configuration) become paths, so only plain names of the expected shape are
// accepted: a check list naming anything else fails its city.

#include <atomic>
#include <functional>

#include "map/engine/runtime/containers.h"
#include "map/engine/search/offline_records.h"

namespace mapengine {

// One entry of a check list.
struct tag_CheckInfo {
    CVString name;
    int size = 0;
    char smd5[50] = {};  // digest of the first 1024 bytes; empty when the text did not fit
    char emd5[50] = {};  // digest of the last 1024 bytes
};

// Base folder of the import: the data path up to its last "/", then
// "VururMapSdk/".
void GetOfflineBasePath(CVString& out);

// A configuration file: a top-level array of exactly one object holding every
// key of both elements, with non-empty block lists; 1 or 0 (out untouched).
int ReadOfflineCfg(const CVString& path, COLUpdateRecord& out);
// Parses configuration bytes the same way.
int ParseOfflineCfg(const char* gbk, int length, COLUpdateRecord& out);
// A check list file; entries lacking a key are skipped, the others appended.
int ReadOfflineChk(const CVString& path, CVArray<tag_CheckInfo>& out);

// 1 when the record may replace the stored city of its id (none stored, or
// every local version at least the stored one); 0 when a stored version is
// empty or newer.
int IsPackageNewer(IOfflineRecordCommands& store, const COLUpdateRecord& record);

// The block folder of a tile file name ("1234_567_18.map" -> "123_56/"); false
// for a name that is not a plain file name starting with two numbers.
bool TileBlockFolder(const CVString& tileName, CVString& folder);

// Verifies, moves and registers the unpacked cities below base; posts
// EMSG_OFFLINE_STATE (6, cities imported) through post and returns the count.
// A set cancel ends it between two files, as a crash there would (the next
// import goes on from there), without the post; it then returns the cities
// registered so far.
int ImportMapdata(const CVString& base, IOfflineRecordCommands& store,
                  const std::function<void(int queue, unsigned msg, int wParam, int lParam)>& post,
                  const std::atomic<bool>* cancel = nullptr);

}  // namespace mapengine
