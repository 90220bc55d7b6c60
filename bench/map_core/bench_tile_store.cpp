// Tile lookups and inserts on disk: the engine's disk tile cache against
// SQLite keeping the same tiles as BLOBs in one table keyed by the same key
// texts. Both sides hold 500 tiles of 8 to 20 KB; a lookup reads one tile's
// bytes into a new buffer and checks its length; an insert stores a new tile
// and drops the least recently stored one (the disk cache by its own LRU,
// SQLite by a DELETE in the same transaction). SQLite runs as its users set
// it up for a cache: write-ahead log, synchronous=NORMAL, every statement
// (the transaction's too) prepared once.
//
// Durability differs: the disk cache never syncs (its flush only empties the
// C library's buffer), while SQLite at synchronous=NORMAL syncs the log at
// each checkpoint. "SqliteSyncOff" is SQLite at synchronous=OFF, as durable
// as the disk cache, for the fair insert ratio. "SqliteWholeCache" gives
// SQLite a page cache (64 MB) that holds the whole tile set, for the lookups.

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/map_core/ratio_table.h"
#include "map/engine/core/storage/grid_file_cache.h"
#include "map/engine/runtime/global_man.h"

using namespace mapengine;

namespace {

constexpr int kTiles = 500;

std::string Folder() {
    static const std::string dir = [] {
        // A new folder of this process's own (mkdtemp): a name picked here in
        // a folder every user writes in could be someone else's link.
        std::string d = (std::filesystem::temp_directory_path() / "corvane-bench-tiles-XXXXXX").string();
        if (!mkdtemp(d.data())) std::abort();
        return d;
    }();
    return dir;
}

CVString Wide(const std::string& s) {
    std::vector<unsigned short> u(s.begin(), s.end());
    u.push_back(0);
    return CVString(u.data());
}

int LengthOf(int n) { return 8192 + (n * 7919) % 12288; }

std::vector<unsigned char> Bytes(int n) {
    std::vector<unsigned char> b(static_cast<size_t>(LengthOf(n)));
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(n + i * 13);
    return b;
}

std::string KeyText(int n) { return "/15_" + std::to_string(27000 + n % 97) + "_" + std::to_string(5000 + n); }

struct Ours {
    CGridDataFileCache cache;
    Ours() {
        std::remove((Folder() + "/Data.Index").c_str());
        std::remove((Folder() + "/Grid.ca").c_str());
        cache.Open(Wide(Folder() + "/Data.Index"), Wide(Folder() + "/Grid.ca"), kTiles, 104857600);
        for (int n = 0; n < kTiles; ++n) Insert(n);
    }
    bool Insert(int n) {
        std::vector<unsigned char> bytes = Bytes(n);
        tagGridCacheNode source{};
        source.data = bytes.data();
        source.length = static_cast<int>(bytes.size());
        return cache.Insert(Wide(KeyText(n)), source);
    }
};

struct Peer {
    sqlite3* db = nullptr;
    sqlite3_stmt* select = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* drop = nullptr;
    sqlite3_stmt* begin = nullptr;
    sqlite3_stmt* commit = nullptr;
    explicit Peer(const char* pragmas = "PRAGMA synchronous=NORMAL;") {
        const std::string path = Folder() + "/tiles.db";
        std::remove(path.c_str());
        sqlite3_open(path.c_str(), &db);
        const std::string setup =
            std::string("PRAGMA journal_mode=WAL; ") + pragmas + " CREATE TABLE tiles(key TEXT PRIMARY KEY, data BLOB)";
        sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, "SELECT data FROM tiles WHERE key=?", -1, &select, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO tiles VALUES(?, ?)", -1, &insert, nullptr);
        sqlite3_prepare_v2(db, "DELETE FROM tiles WHERE key=?", -1, &drop, nullptr);
        sqlite3_prepare_v2(db, "BEGIN", -1, &begin, nullptr);
        sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr);
        Run(begin);
        for (int n = 0; n < kTiles; ++n) Insert(n);
        Run(commit);
    }
    static bool Run(sqlite3_stmt* statement) {
        const bool ok = sqlite3_step(statement) == SQLITE_DONE;
        sqlite3_reset(statement);
        return ok;
    }
    ~Peer() {
        sqlite3_finalize(select);
        sqlite3_finalize(insert);
        sqlite3_finalize(drop);
        sqlite3_finalize(begin);
        sqlite3_finalize(commit);
        sqlite3_close(db);
    }
    bool Insert(int n) {
        std::vector<unsigned char> bytes = Bytes(n);
        const std::string key = KeyText(n);
        sqlite3_bind_text(insert, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        const bool ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
        return ok;
    }
    int Lookup(const std::string& key) {
        sqlite3_bind_text(select, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        int length = -1;
        if (sqlite3_step(select) == SQLITE_ROW) {
            length = sqlite3_column_bytes(select, 0);
            auto* copy = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(length)));
            std::memcpy(copy, sqlite3_column_blob(select, 0), static_cast<size_t>(length));
            benchmark::DoNotOptimize(copy);
            std::free(copy);
        }
        sqlite3_reset(select);
        return length;
    }
};

void LookupOurs(benchmark::State& state) {
    Ours ours;
    int n = 0;
    for (auto _ : state) {
        const int k = (n++ * 37) % kTiles;
        int length = 0;
        unsigned char* r = ours.cache.Find(Wide(KeyText(k)), length);
        if (r == nullptr || length != LengthOf(k)) state.SkipWithError("tile missing");
        EngineFree(r);
    }
    state.SetItemsProcessed(state.iterations());
}

void LookupSqlite(benchmark::State& state, const char* pragmas) {
    Peer peer(pragmas);
    int n = 0;
    for (auto _ : state) {
        const int k = (n++ * 37) % kTiles;
        if (peer.Lookup(KeyText(k)) != LengthOf(k)) state.SkipWithError("tile missing");
    }
    state.SetItemsProcessed(state.iterations());
}

void InsertOurs(benchmark::State& state) {
    Ours ours;
    int n = kTiles;
    for (auto _ : state)
        if (!ours.Insert(n++)) state.SkipWithError("insert failed");
    state.SetItemsProcessed(state.iterations());
}

void InsertSqlite(benchmark::State& state, const char* pragmas) {
    Peer peer(pragmas);
    int n = kTiles;
    for (auto _ : state) {
        Peer::Run(peer.begin);
        const std::string old = KeyText(n - kTiles);
        sqlite3_bind_text(peer.drop, 1, old.c_str(), -1, SQLITE_TRANSIENT);
        Peer::Run(peer.drop);
        if (!peer.Insert(n++) || !Peer::Run(peer.commit)) state.SkipWithError("insert failed");
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
    CreateMainGlobalMan();
    benchmark::RegisterBenchmark("BM_TileLookup_Ours", LookupOurs);
    benchmark::RegisterBenchmark("BM_TileLookup_Sqlite", LookupSqlite, "PRAGMA synchronous=NORMAL;");
    benchmark::RegisterBenchmark("BM_TileLookup_SqliteWholeCache", LookupSqlite,
                                 "PRAGMA synchronous=NORMAL; PRAGMA cache_size=-65536;");
    benchmark::RegisterBenchmark("BM_TileInsert_Ours", InsertOurs);
    benchmark::RegisterBenchmark("BM_TileInsert_Sqlite", InsertSqlite, "PRAGMA synchronous=NORMAL;");
    benchmark::RegisterBenchmark("BM_TileInsert_SqliteSyncOff", InsertSqlite, "PRAGMA synchronous=OFF;");
    const int rc = benchratio::Main(argc, argv);
    std::error_code ec;
    std::filesystem::remove_all(Folder(), ec);
    return rc;
}
