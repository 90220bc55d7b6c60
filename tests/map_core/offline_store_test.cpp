// The offline record store and the data-set version list: their files byte
// for byte, the city life cycle (queue, pause, remove, progress, merge), the
// messages they post, and start-up from missing or damaged files.

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <functional>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "map/engine/core/storage/offline_record_store.h"
#include "map/engine/core/offline/offline_task_sink.h"
#include "map/engine/core/storage/offline_ver_datset.h"
#include "map/engine/runtime/common_http_client.h"
#include "map/engine/runtime/msg_queue.h"
#include "map/engine/runtime/vfile.h"
#include "tests/map_core/tile_test_util.h"

namespace mapengine::testing {
namespace {

using Posted = std::tuple<int, unsigned, int, int>;

// Builds the text from the whole byte range instead of from a C string, so a zero byte in or at
// the end of the file stays in the result and takes part in every comparison made with it.
std::string FileText(const std::string& path) {
    const std::vector<unsigned char> bytes = ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// The text with the zero byte that ends every stored text.
std::string Z(const std::string& text) { return text + std::string(1, '\0'); }

// Fills the server half of the record and leaves the local half at its defaults, which is the
// shape of a city the service offers. A test that wants an imported or already downloaded city has
// to fill the local half itself. The fixed size of 1000 turns up again in the expected file text.
COLUpdateRecord Offer(int id, const char* cityVersion, std::vector<const char*> blocks, const char* dv = "1",
                      const char* mv = "1") {
    COLUpdateRecord r;
    r.server.id = id;
    r.server.name = CVString("city");
    r.server.cityVersion = CVString(cityVersion);
    r.server.dataVersion = CVString(dv);
    r.server.mapVersion = CVString(mv);
    r.server.size = 1000;
    for (const char* b : blocks) r.server.blockNames.Add(CVString(b));
    return r;
}

// Gives each test a folder of its own and records what the store posts. A restart is played by
// opening a second store over the same folder, so whatever the second one knows must have come
// from the files.
class OfflineStoreTest : public EngineTest {
protected:
    // The callback keeps a pointer to this fixture, so a store opened here must be gone before the
    // fixture is. Stores opened through this method append to the same list of messages.
    std::unique_ptr<COfflineRecordStore> Open(CVerDatset* datset = nullptr) {
        return std::make_unique<COfflineRecordStore>(
            dir.File(""), [this](int q, unsigned m, int w, int l) { posted.emplace_back(q, m, w, l); }, nullptr,
            datset);
    }
    // The first pointer has to match the command: an int id for the commands sent through here, an
    // array of records for kMerge, one record for kFind and kProgress, a string for kBlockUsers. A
    // wrong pair would be read as the wrong type.
    int Cmd(COfflineRecordStore& s, int command, int id) { return s.Command(command, &id, nullptr); }
    // Copies the offers into the engine's own array type and sends them as a single command, so
    // several cities count as one change to the list. That matters to the tests that count
    // messages or file replacements.
    int Merge(COfflineRecordStore& s, std::vector<COLUpdateRecord> offers) {
        CVArray<COLUpdateRecord> records;
        for (const auto& r : offers) records.Add(r);
        return s.Command(COfflineRecordStore::kMerge, &records, nullptr);
    }
    // Looks a city up by the local id alone; the other fields of the key stay at their defaults.
    // The result is null unless the command reports 1, so callers that dereference it directly
    // rely on the city being held.
    COLUpdateRecord* Find(COfflineRecordStore& s, int id) {
        COLUpdateRecord key;
        key.local.id = id;
        COLUpdateRecord* found = nullptr;
        return s.Command(COfflineRecordStore::kFind, &key, &found) == 1 ? found : nullptr;
    }
    // Marks a stored city finished, as the manager does when its download ends.
    void Finish(COfflineRecordStore& s, int id) {
        // Starts from a copy of the stored record so that the versions, name and blocks go back
        // unchanged and the report differs only in state and ratio. The city must already be in
        // the store, since the result of the lookup is not checked here.
        COLUpdateRecord r = *Find(s, id);
        r.local.state = COLUpdateElement::kFinished;
        r.local.ratio = 10000;
        ASSERT_EQ(s.Command(COfflineRecordStore::kProgress, &r, nullptr), 1);
    }
    // The result is a count of cities, not a flag: when city 1 lists 1_1 and 1_2 and city 2 lists
    // 1_2, asking for 1_2 gives 2 and asking for an unlisted block gives 0.
    int Blocks(COfflineRecordStore& s, const char* name) {
        CVString n(name);
        return s.Command(COfflineRecordStore::kBlockUsers, &n, nullptr);
    }
    std::string Update() { return FileText(dir.NativeFile("OfflineUpdate.dat")); }

    TempFolder dir;
    // Messages in the order they were posted. Tests compare the whole list, so they clear it just
    // before the step they look at; otherwise the messages of the set-up merge would be compared
    // too.
    std::vector<Posted> posted;
};

TEST_F(OfflineStoreTest, EmptyFilesAreWrittenAsTheirFormatsSay) {
    auto store = Open();
    EXPECT_EQ(store->Command(COfflineRecordStore::kClear, nullptr, nullptr), 1);
    // The explicit length is needed because a string built from the bare literal would stop before
    // the zero. The five bytes are the bracket, carriage return, line feed, closing bracket and
    // the zero that ends the stored text.
    EXPECT_EQ(Update(), std::string("[\r\n]\0", 5));
    EXPECT_EQ(FileText(dir.NativeFile("OfflineWifilog.dat")), std::string("[\r\n]\0", 5));
    COLVersionRecord v;
    v.picVersion = CVString("7");
    v.taskVersion = CVString("8");
    v.cityVersion = CVString("9");
    EXPECT_EQ(store->Command(COfflineRecordStore::kSetVersion, &v, nullptr), 1);
    // The picture version is stored under d, the task version under m and the city version under
    // c. The length 26 is 25 visible characters plus the final zero.
    EXPECT_EQ(FileText(dir.NativeFile("OfflineVersion.dat")),
              std::string("{\"d\":\"7\",\"m\":\"8\",\"c\":\"9\"}\0", 26));
    // The same versions again write nothing.
    std::filesystem::remove(dir.NativeFile("OfflineVersion.dat"));
    // The file was deleted first so that a second write would be noticed: it would bring the file
    // back. The command still answers 1, so that result means the versions are in force, not that
    // a save took place.
    EXPECT_EQ(store->Command(COfflineRecordStore::kSetVersion, &v, nullptr), 1);
    EXPECT_FALSE(std::filesystem::exists(dir.NativeFile("OfflineVersion.dat")));
}

TEST_F(OfflineStoreTest, CityFileHasItsLayoutAndReadsBackWhole) {
    {
        // The inner scope destroys the first store before the file is read and before the second
        // store opens, so the later checks cannot depend on anything held in memory.
        auto store = Open();
        COLUpdateRecord r = Offer(131, "5", {"1_2", "3_4"});
        // Quotes, backslashes and a GBK name survive the round trip.
        r.server.name = CVString("\xBA\xBC\xD6\xDD\"a\\b");
        ASSERT_EQ(Merge(*store, {r}), 1);
    }
    const std::string text = Update();
    // Searching backwards from position 0 can match at the very start only, which makes this a
    // test of how the text begins.
    EXPECT_EQ(text.rfind("[\r\n{\"li\":\"131\",\"ln\":\"", 0), 0u) << text;
    // The local fields are filled although the offer set only the server half: merging a new city
    // copies the size 1000, city version 5 and both blocks across. The server half follows in the
    // same object, beginning with its own id.
    EXPECT_NE(
        text.find(
            "\"lr\":0,\"lu\":1000,\"ll\":2,\"lx\":0,\"ly\":0,\"ldv\":\"1\",\"lmv\":\"1\",\"lb\":\"0\",\"ls\":\"0\","
            "\"le\":\"0\",\"lcv\":\"5\",\"lup\":\"0\",\"lt\":\r\n  [\r\n    {\"d\":\"1_2\"},\r\n    "
            "{\"d\":\"3_4\"}\r\n  ],\r\n \"si\":\"131\""),
        std::string::npos)
        << text;
    // The last ten bytes are two spaces and a bracket, a line end, a brace, a line end, the
    // closing bracket and the zero: 3 + 2 + 1 + 2 + 1 + 1.
    EXPECT_EQ(text.substr(text.size() - 10), std::string("  ]\r\n}\r\n]\0", 10));
    // The literal stands for a backslash, a quote, the letter a, two backslashes and b, so both
    // special characters must be escaped in the file while the bytes of the name are written as
    // they are.
    EXPECT_NE(text.find("\\\"a\\\\b"), std::string::npos);

    auto again = Open();
    EXPECT_EQ(again->LoadError(), "");
    COLUpdateRecord* city = Find(*again, 131);
    ASSERT_NE(city, nullptr);
    EXPECT_EQ(city->local.name.Compare("\xBA\xBC\xD6\xDD\"a\\b"), 0);
    EXPECT_EQ(city->server.cityVersion.Compare("5"), 0);
    ASSERT_EQ(city->local.blockNames.GetSize(), 2);
    // The count of cities per block is not a field of the file, so this shows that it is built
    // again from the block names while loading.
    EXPECT_EQ(Blocks(*again, "3_4"), 1);
    // A city that was waiting waits again after a restart.
    COLUpdateRecord next;
    EXPECT_EQ(again->Command(COfflineRecordStore::kNext, &next, nullptr), 1);
    EXPECT_EQ(next.local.id, 131);
}

TEST_F(OfflineStoreTest, QueuePauseRemoveAndNextFollowTheCity) {
    auto store = Open();
    ASSERT_EQ(Merge(*store, {Offer(1, "1", {"1_1", "1_2"}), Offer(2, "1", {"1_2"})}), 1);
    // A merge posts one message for the whole list, not one for each city, and its last value is 0
    // because no single city is meant.
    EXPECT_EQ(posted, std::vector<Posted>({{1, EMSG_OFFLINE_CMD, 1, 0}}));
    EXPECT_EQ(Blocks(*store, "1_2"), 2);
    EXPECT_EQ(Blocks(*store, "9_9"), 0);

    EXPECT_EQ(Cmd(*store, COfflineRecordStore::kQueue, 1), 1);  // queued twice now
    EXPECT_EQ(Cmd(*store, COfflineRecordStore::kQueue, 77), 0);
    // City 2 was put in the queue by the merge. Pausing it has to keep it from being handed out
    // below as well as change its state.
    EXPECT_EQ(Cmd(*store, COfflineRecordStore::kPause, 2), 1);
    EXPECT_EQ(Find(*store, 2)->local.state, COLUpdateElement::kPaused);

    std::vector<int> order;
    COLUpdateRecord r;
    for (;;) {
        // The id is reset before every call, so a kNext that answered 1 without filling in the
        // record would show up as -1 and not as a repeat of the previous city.
        r.local.id = -1;
        if (store->Command(COfflineRecordStore::kNext, &r, nullptr) == 0) break;
        order.push_back(r.local.id);
    }
    // The merge queued 1 and 2, and the extra command queued 1 again. With 2 paused, two entries
    // for city 1 remain; the queue does not fold duplicates together.
    EXPECT_EQ(order, std::vector<int>({1, 1}));
    EXPECT_EQ(Find(*store, 1)->local.state, COLUpdateElement::kDownloading);

    posted.clear();
    EXPECT_EQ(Cmd(*store, COfflineRecordStore::kRemove, 1), 1);
    EXPECT_EQ(Cmd(*store, COfflineRecordStore::kRemove, 1), 0);
    // Only the first removal posts a message, carrying the id of the city. The second finds
    // nothing, answers 0 and stays silent.
    EXPECT_EQ(posted, std::vector<Posted>({{1, EMSG_OFFLINE_CMD, 3, 1}}));
    // Removing a city gives back its blocks. Block 1_1 belonged to city 1 alone and drops to 0,
    // while 1_2 goes from 2 to 1 because city 2 still needs it.
    EXPECT_EQ(Blocks(*store, "1_1"), 0);
    EXPECT_EQ(Blocks(*store, "1_2"), 1);
    // Removed cities wait in a list of their own, from which each is taken once; the next call
    // answers 0.
    EXPECT_EQ(store->Command(COfflineRecordStore::kNextRemoved, &r, nullptr), 1);
    EXPECT_EQ(r.local.id, 1);
    EXPECT_EQ(store->Command(COfflineRecordStore::kNextRemoved, &r, nullptr), 0);
}

TEST_F(OfflineStoreTest, ProgressIsSavedInStepsAndAtCompletion) {
    auto store = Open();
    ASSERT_EQ(Merge(*store, {Offer(5, "1", {"2_2"})}), 1);
    // Reads the ratio from the file, not from the store, to see what was really saved. The key
    // with its quotes and colon is five characters long, and the number ends at the comma after
    // it. Taking the first match works because the file holds a single city.
    auto savedRatio = [&] {
        const std::string t = Update();
        const size_t at = t.find("\"lr\":");
        return std::stoi(t.substr(at + 5));
    };
    // The file follows the ratio in steps. Going from 0 to 50 is too little to save, 120 is
    // enough, and 160 is just 40 past the last save, so 120 stays in the file. The last row has
    // the same ratio with state 4, and that change of state forces the save.
    const struct {
        int ratio;
        int state;
        int saved;
    } steps[] = {{50, 1, 0}, {120, 1, 120}, {160, 1, 120}, {160, 4, 160}};
    for (const auto& s : steps) {
        COLUpdateRecord r = *Find(*store, 5);
        r.local.ratio = s.ratio;
        r.local.state = s.state;
        posted.clear();
        ASSERT_EQ(store->Command(COfflineRecordStore::kProgress, &r, nullptr), 1);
        // The stored record takes the new ratio at once even where the file lags behind, and the
        // message is posted for each report whether or not it was saved.
        EXPECT_EQ(Find(*store, 5)->local.ratio, s.ratio);
        EXPECT_EQ(savedRatio(), s.saved) << s.ratio << "/" << s.state;
        EXPECT_EQ(posted, std::vector<Posted>({{2, EMSG_OFFLINE_STATE, 0, 5}}));
    }
    COLUpdateRecord unknown;
    unknown.local.id = 6;
    EXPECT_EQ(store->Command(COfflineRecordStore::kProgress, &unknown, nullptr), 0);
}

TEST_F(OfflineStoreTest, MergeOfFinishedCitiesMarksOnlyRealUpdates) {
    // Each offer meets a finished city with city version 2, data version 4, map version 4 and
    // block 1_1. A newer map counts as an update only together with a block the city lacks, while
    // newer data or a newer city is enough alone. The offer of city version 10 shows that versions
    // compare as numbers, since as text 10 would sort before 2.
    const struct {
        const char* name;
        COLUpdateRecord offer;
        int updateFlag;
    } cases[] = {
        {"same versions", Offer(3, "2", {"1_1"}, "4", "4"), 0},
        {"newer map, same blocks", Offer(3, "2", {"1_1"}, "4", "5"), 0},
        {"newer map, new block", Offer(3, "2", {"1_1", "1_9"}, "4", "5"), 1},
        {"newer data", Offer(3, "2", {"1_1"}, "5", "4"), 1},
        {"newer city", Offer(3, "10", {"1_1"}, "4", "4"), 1},
        {"older city, empty data", Offer(3, "1", {"1_1"}, "", "4"), 0},
    };
    for (const auto& c : cases) {
        // Every case needs its own folder, because a store opened over the previous one would load
        // that city along with the update flag it had been given.
        TempFolder fresh;
        posted.clear();
        COfflineRecordStore store(fresh.File(""),
                                  [this](int q, unsigned m, int w, int l) { posted.emplace_back(q, m, w, l); });
        ASSERT_EQ(Merge(store, {Offer(3, "2", {"1_1"}, "4", "4")}), 1);
        Finish(store, 3);
        // Finishing the city posts a state message as well, so the list is cleared after it and
        // not only before the first merge.
        posted.clear();
        ASSERT_EQ(Merge(store, {c.offer}), 1);
        COLUpdateRecord* city = Find(store, 3);
        ASSERT_NE(city, nullptr) << c.name;
        EXPECT_EQ(city->server.updateFlag, c.updateFlag) << c.name;
        // An update is only flagged here. The city stays finished and usable, and its block is
        // still counted once although the city was merged twice.
        EXPECT_EQ(city->local.state, COLUpdateElement::kFinished) << c.name;
        EXPECT_EQ(Blocks(store, "1_1"), 1) << c.name;
        // A merge posts other messages too, so this looks for the one announcement among them
        // instead of comparing the whole list.
        const bool announced =
            std::find(posted.begin(), posted.end(), Posted{2, EMSG_OFFLINE_STATE, 4, 0}) != posted.end();
        EXPECT_EQ(announced, c.updateFlag == 1) << c.name;
    }
}

// How many times the city file is put in place while `change` runs: each
// replacement is a rename onto its name. Creations are watched too, so that
// two renames in a row are not merged into one event.
int CityFileReplacements(const std::string& folder, const std::function<void()>& change) {
    // Non-blocking mode lets the reading loop end when no events are left instead of waiting for
    // more. The watch must be in place before the change runs. Where no watch can be set up, the
    // result is -1, which fails the caller's check for 1.
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0 || inotify_add_watch(fd, folder.c_str(), IN_MOVED_TO | IN_CREATE) < 0) return -1;
    change();
    int count = 0;
    // The kernel writes event records straight into this buffer and they are read in place, so it
    // needs the alignment of the record type and not that of char.
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        for (char* p = buffer; p < buffer + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            // A name follows the record only when its length is not 0, and it is padded with zero
            // bytes, so it is compared as a C string and not over its full length.
            if ((e->mask & IN_MOVED_TO) != 0 && e->len > 0 && std::string(e->name) == COfflineRecordStore::kUpdateFile)
                ++count;
            // Records vary in size: the fixed part is followed by as many name bytes as the record
            // says, padding included.
            p += sizeof(inotify_event) + e->len;
        }
    }
    close(fd);
    return count;
}

TEST_F(OfflineStoreTest, EachChangeReplacesTheCityFileOnce) {
    // A crash between two saves of one change would leave a list that is
    // neither the old one nor the new one (a re-registered city missing).
    auto finished = [](int id, const char* version) {
        COLUpdateRecord r = Offer(id, version, {"1_1"});
        r.server.state = COLUpdateElement::kFinished;
        r.server.ratio = 10000;
        // An imported city arrives with its local half filled. Without this copy the record would
        // be a plain service offer, and the cases would not cover the path on which a held city is
        // replaced.
        r.local = r.server;
        return r;
    };
    const struct {
        const char* name;
        std::function<void(COfflineRecordStore&)> change;
    } cases[] = {
        {"service list over finished cities",
         [&](COfflineRecordStore& s) {
             // One list touches two finished cities and adds a third without blocks, so a store
             // that saved after each city would be seen to replace the file more than once.
             Merge(s, {Offer(1, "1", {"1_1"}), Offer(2, "1", {"1_1"}), Offer(9, "1", {})});
         }},
        {"imported city over a finished one", [&](COfflineRecordStore& s) { Merge(s, {finished(1, "2")}); }},
        {"finished city added",
         [&](COfflineRecordStore& s) {
             COLUpdateRecord r = finished(2, "3");
             s.Command(COfflineRecordStore::kAddOrUpdate, &r, nullptr);
         }},
    };
    for (const auto& c : cases) {
        TempFolder fresh;
        COfflineRecordStore store(fresh.File(""), nullptr);
        // The cities are put in place before the watch begins, so the saves of this set-up are not
        // counted.
        ASSERT_EQ(Merge(store, {finished(1, "1"), finished(2, "1")}), 1);
        EXPECT_EQ(CityFileReplacements(fresh.path(), [&] { c.change(store); }), 1) << c.name;
        // A new store over the same folder checks what the file holds. Both cities have to be
        // there, including the one the change did not mention.
        COfflineRecordStore again(fresh.File(""), nullptr);
        EXPECT_NE(Find(again, 1), nullptr) << c.name;
        EXPECT_NE(Find(again, 2), nullptr) << c.name;
    }
}

TEST_F(OfflineStoreTest, VersionChangeAsksAgainAndAFailedSaveRollsBack) {
    auto store = Open();
    ASSERT_EQ(Merge(*store, {Offer(8, "1", {})}), 1);
    COLVersionRecord v;
    v.cityVersion = CVString("3");
    ASSERT_EQ(store->Command(COfflineRecordStore::kSetVersion, &v, nullptr), 1);
    // The folder goes away: the save fails and the old versions stay.
    TempFolder gone;
    // The subfolder was not created, so the store starts empty and its first save has nowhere to
    // go.
    COfflineRecordStore lost(gone.File("missing/"), nullptr);
    COLVersionRecord w;
    w.cityVersion = CVString("4");
    EXPECT_EQ(lost.Command(COfflineRecordStore::kSetVersion, &w, nullptr), 0);
    COLVersionRecord got;
    // Asking for the versions still succeeds after the failed save. The empty city version shows
    // that the new value 4 was taken back from memory too, so memory and file agree.
    EXPECT_EQ(lost.Command(COfflineRecordStore::kGetVersion, &got, nullptr), 1);
    EXPECT_TRUE(got.cityVersion.IsEmpty());
    EXPECT_EQ(store->Command(COfflineRecordStore::kGetVersion, &got, nullptr), 1);
    EXPECT_EQ(got.cityVersion.Compare("3"), 0);
}

TEST_F(OfflineStoreTest, CityListsReplaceReloadSearchAndLog) {
    // A normal-density screen: the sizes are the lists' "sl".
    ScopedScreenMetrics screen(320, 480, 163, 163);
    // The list has three elements, but the last has no id and is dropped on loading, which is why
    // the searches below find two cities at most.
    const std::string list =
        "[{\"i\":\"131\",\"n\":\"\xBA\xBC\xD6\xDD\",\"sl\":\"10\",\"sh\":\"20\"},{\"i\":\"2\",\"n\":\"bay\",\"sl\":"
        "\"5\","
        "\"sh\":\"6\"},{\"n\":\"no id\",\"sl\":\"1\",\"sh\":\"1\"}]";
    CVerDatset datset(dir.File(""));
    CVerDatsetRecord local;
    local.f = CVString("OfflineSearch.dat");
    local.d = CVString("1");
    datset.Local().Add(local);
    const std::string service = "[{\"f\":\"OfflineSearch.dat\",\"a\":\"2\"}]";
    ASSERT_EQ(datset.ParseServerList(service.data(), static_cast<int>(service.size())), 1);
    auto store = Open(&datset);
    // The third argument carries the length of the text as a number inside a pointer, not an
    // address, so the text needs no terminating zero.
    EXPECT_EQ(store->Command(COfflineRecordStore::kReplaceSearchCities, const_cast<char*>(list.data()),
                             reinterpret_cast<void*>(static_cast<intptr_t>(list.size()))),
              1);
    // Storing the new list also tells the version list that the file is up to date: the version
    // held moves from 1 to the announced 2.
    EXPECT_EQ(datset.Local()[0].d.Compare("2"), 0);
    // The list is saved exactly as it was received, without the zero byte that ends the texts the
    // store composes itself.
    EXPECT_EQ(FileText(dir.NativeFile("OfflineSearch.dat")), list);

    CVString query("ba");
    CVArray<COLSearchRecord>* result = nullptr;
    ASSERT_EQ(store->Command(COfflineRecordStore::kSearch, &query, &result), 1);
    ASSERT_EQ(result->GetSize(), 1);
    EXPECT_EQ((*result)[0].id, 2);
    // The city carries 5 for normal screens and 6 for the other kind; the screen set at the top of
    // the test selects 5.
    EXPECT_EQ((*result)[0].size, 5);
    CVString all;
    ASSERT_EQ(store->Command(COfflineRecordStore::kSearch, &all, &result), 1);
    EXPECT_EQ(result->GetSize(), 2);

    posted.clear();
    // The answer is the number of cities logged so far: 1 for city 131, then 2 for city 2. A city
    // already logged and one missing from the lists both give 0, and neither posts a message or
    // adds to the file.
    EXPECT_EQ(Cmd(*store, COfflineRecordStore::kLog, 131), 1);
    EXPECT_EQ(Cmd(*store, COfflineRecordStore::kLog, 2), 2);
    EXPECT_EQ(Cmd(*store, COfflineRecordStore::kLog, 2), 0);
    EXPECT_EQ(Cmd(*store, COfflineRecordStore::kLog, 99), 0);
    EXPECT_EQ(posted, std::vector<Posted>({{2, EMSG_OFFLINE_STATE, 1, 131}, {2, EMSG_OFFLINE_STATE, 2, 2}}));
    EXPECT_EQ(FileText(dir.NativeFile("OfflineWifilog.dat")), Z("[\r\n{\"i\":131},\r\n{\"i\":2}\r\n]"));

    // A refused replacement keeps the list in place.
    EXPECT_EQ(store->Command(COfflineRecordStore::kReplaceHotCities, const_cast<char*>(list.data()), nullptr), 0);
    EXPECT_EQ(Cmd(*store, COfflineRecordStore::kIsSearchCity, 131), 1);
}

TEST_F(OfflineStoreTest, DamagedFilesAreKeptAsideAndTheRestLoads) {
    {
        auto store = Open();
        ASSERT_EQ(Merge(*store, {Offer(4, "1", {"5_5"})}), 1);
        COLVersionRecord v;
        v.taskVersion = CVString("12");
        ASSERT_EQ(store->Command(COfflineRecordStore::kSetVersion, &v, nullptr), 1);
    }
    // Half of a valid file leaves its brackets open, so the text cannot be parsed. The cut bytes
    // are kept to compare with the copy set aside.
    const std::vector<unsigned char> good = ReadWholeFile(dir.NativeFile("OfflineUpdate.dat"));
    std::vector<unsigned char> cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    WriteWholeFile(dir.NativeFile("OfflineUpdate.dat"), cut);
    WriteWholeFile(dir.NativeFile("OfflineWifilog.dat"), {'{', '\0'});

    auto store = Open();
    // All damaged files are named in one text, separated by commas, and loading goes on past each
    // of them: the versions file is whole and still gives task version 12.
    EXPECT_EQ(store->LoadError(), "OfflineUpdate.dat, OfflineWifilog.dat");
    EXPECT_EQ(Find(*store, 4), nullptr);
    EXPECT_EQ(ReadWholeFile(dir.NativeFile("OfflineUpdate.dat.bad")), cut);
    COLVersionRecord got;
    store->Command(COfflineRecordStore::kGetVersion, &got, nullptr);
    EXPECT_EQ(got.taskVersion.Compare("12"), 0);
    // Elements without an id are skipped, the others kept.
    WriteWholeFile(dir.NativeFile("OfflineUpdate.dat"), {'[', '{', '"', 'l', 'n', '"', ':', '"', 'x', '"', '}', ',',
                                                         '{', '"', 'l', 'i', '"', ':', '"', '6', '"', '}', ']', '\0'});
    auto third = Open();
    // An element without an id does not count as damage. The log is no longer reported either,
    // because the previous start had moved the broken one out of the way.
    EXPECT_EQ(third->LoadError(), "");
    EXPECT_NE(Find(*third, 6), nullptr);
}

// The import thread and the engine thread both reach the store.
TEST_F(OfflineStoreTest, CommandsFromTwoThreadsKeepTheStoreWhole) {
    auto store = Open();
    ASSERT_EQ(Merge(*store, {Offer(1, "1", {"1_1"}), Offer(2, "1", {"1_2"})}), 1);
    std::thread progress([&] {
        // The steps of 250 reach 10000 exactly, so the last report is the one that carries the
        // finished state.
        for (int ratio = 0; ratio <= 10000; ratio += 250) {
            COLUpdateRecord r;
            r.local.id = 1;
            r.local.ratio = ratio;
            r.local.state = ratio == 10000 ? COLUpdateElement::kFinished : COLUpdateElement::kDownloading;
            store->Command(COfflineRecordStore::kProgress, &r, nullptr);
        }
    });
    for (int i = 0; i < 20; ++i) {
        // Each thread works on its own city and the loop ends with a pause, so both final states
        // are fixed however the threads interleave.
        Cmd(*store, COfflineRecordStore::kQueue, 2);
        Cmd(*store, COfflineRecordStore::kPause, 2);
    }
    progress.join();
    EXPECT_EQ(Find(*store, 1)->local.state, COLUpdateElement::kFinished);
    EXPECT_EQ(Find(*store, 2)->local.state, COLUpdateElement::kPaused);
    auto again = Open();
    EXPECT_EQ(Find(*again, 1)->local.ratio, 10000);
}

// A save whose file cannot be written yet holds no caller that only asks:
// here the save's temporary file is a pipe nobody reads, so its writer waits
// in the open. The next save then brings the file up to the latest list.
TEST_F(OfflineStoreTest, ASlowSaveHoldsNoCallerThatOnlyAsks) {
    auto store = Open();
    ASSERT_EQ(Merge(*store, {Offer(1, "1", {"1_1"})}), 1);
    const std::string temporary = dir.NativeFile(std::string(COfflineRecordStore::kUpdateFile) + ".tmp");
    // Opening a pipe for writing blocks until somebody opens it for reading, which stops the save
    // at a known point for as long as the test wants.
    ASSERT_EQ(mkfifo(temporary.c_str(), 0600), 0);
    std::atomic<pid_t> saver{0};
    auto slow = std::async(std::launch::async, [&] {
        // This is the kernel's id of the thread, the one its directory under /proc carries. It is
        // atomic because the main thread polls it while this thread is still starting; 0 means not
        // known yet.
        saver = static_cast<pid_t>(syscall(SYS_gettid));
        return Merge(*store, {Offer(2, "1", {"1_2"})});
    });
    auto inOpen = [&] {
        // The first field of this file is the number of the system call the thread is blocked in.
        // Seeing openat there shows that the saver has reached the pipe and waits, which a fixed
        // delay could not prove.
        std::ifstream in("/proc/self/task/" + std::to_string(saver.load()) + "/syscall");
        std::string number;
        return saver != 0 && in >> number && number == std::to_string(SYS_openat);
    };
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!inOpen() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(inOpen());

    // The questions are asked from a third thread so that a store that makes them wait leads to a
    // timeout below and not to a test that hangs.
    auto ask = std::async(std::launch::async, [&] {
        CVArray<COLUpdateRecord>* list = nullptr;
        store->Command(COfflineRecordStore::kCityList, nullptr, &list);
        return Find(*store, 2) != nullptr && list != nullptr && list->GetSize() == 2;
    });
    const bool answered = ask.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Opening without blocking keeps this thread from waiting for a writer in its turn. The reader
    // stays open until the merge has returned, since a pipe without a reader would make the
    // writer's next write fail.
    const int reader = open(temporary.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // lets the save go on
    EXPECT_EQ(slow.get(), 1);
    if (reader >= 0) close(reader);
    EXPECT_TRUE(answered) << "a caller waited for another thread's save";
    EXPECT_TRUE(ask.get()) << "the caller saw the change whose save was still waiting";

    // The pipe swallowed the bytes of the previous save, so city 2 can reach an ordinary file only
    // with this one. That works because a save writes the whole list and not just the latest
    // change.
    ASSERT_EQ(Merge(*store, {Offer(3, "1", {"1_3"})}), 1);
    auto again = Open();
    for (int id : {1, 2, 3}) EXPECT_NE(Find(*again, id), nullptr) << id;
}

// The common-task client's answers reach the store and the version list.
TEST_F(OfflineStoreTest, CommonTaskAnswersReachTheStoreAndTheList) {
    CVerDatset datset(dir.File(""));
    CVerDatsetRecord local;
    local.f = CVString("OfflineSearch.dat");
    local.d = CVString("1");
    datset.Local().Add(local);
    auto store = Open(&datset);
    COfflineTaskSink sink(store.get(), &datset);

    tag_CommonVersionInfo info{};
    std::strcpy(info.picVersion, "3");
    // The field is left without a terminating zero, so reading it as a plain C string would run
    // into the memory behind it. The length of 64 checked below is the size of the field.
    std::memset(info.cityVersion, '7', sizeof info.cityVersion);  // fills its field: cut there
    sink.OnOfflineCommand(16, &info, 0, 3);                       // a failed check changes nothing
    COLVersionRecord got;
    store->Command(COfflineRecordStore::kGetVersion, &got, nullptr);
    EXPECT_TRUE(got.picVersion.IsEmpty());
    sink.OnOfflineCommand(16, &info, static_cast<int>(sizeof info), 0);
    store->Command(COfflineRecordStore::kGetVersion, &got, nullptr);
    EXPECT_EQ(Narrow(got.picVersion), "3");
    EXPECT_EQ(got.cityVersion.GetLength(), 64);

    const std::string versions = "[{\"f\":\"OfflineSearch.dat\",\"d\":\"2\"}]";
    // The announced versions have to arrive before the list itself: when the list is stored, the
    // version to record for its file is looked up among them, which takes the local one from 1 to
    // 2.
    sink.OnDataSetVersions(reinterpret_cast<const unsigned char*>(versions.data()), static_cast<int>(versions.size()));
    EXPECT_EQ(datset.Server().GetSize(), 1);
    const std::string list = "[{\"i\":\"5\",\"n\":\"x\",\"sl\":\"1\",\"sh\":\"2\"}]";
    sink.OnOfflineCommand(20, list.data(), static_cast<int>(list.size()), 0);
    EXPECT_EQ(Narrow(datset.Local()[0].d), "2");
    EXPECT_EQ(Cmd(*store, COfflineRecordStore::kIsSearchCity, 5), 1);
    // Command 19 fills the hot city list and command 20, used above, the search list. The same
    // text serves for both because their elements have the same form.
    sink.OnOfflineCommand(19, list.data(), static_cast<int>(list.size()), 0);
    CVArray<COLSearchRecord>* hot = nullptr;
    ASSERT_EQ(store->Command(COfflineRecordStore::kHotCities, nullptr, &hot), 1);
    EXPECT_EQ(hot->GetSize(), 1);
}

class VerDatsetTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        client = std::make_unique<CCommonHttpClient>();
        client->SetUpdateBaseAddress(CVString("http://127.0.0.1/update/"));
    }
    int Parse(CVerDatset& d, const std::string& text) {
        return d.ParseServerList(text.data(), static_cast<int>(text.size()));
    }
    // Adds an entry to the list in memory only, as if the file had been downloaded at that
    // version. Nothing is written until the list is saved.
    void Hold(CVerDatset& d, const char* f, const char* v) {
        CVerDatsetRecord r;
        r.f = CVString(f);
        r.d = CVString(v);
        d.Local().Add(r);
    }
    // The parameter of each queued task tells which kind of file it fetches, so the result shows
    // both what was queued and in which order.
    std::vector<int> Kinds() {
        std::vector<int> out;
        for (int i = 0; i < client->GetTaskCount(); ++i) out.push_back(client->GetTaskParam(i));
        return out;
    }

    TempFolder dir;
    std::unique_ptr<CCommonHttpClient> client;
};

TEST_F(VerDatsetTest, ChangedFilesAreQueuedUnderTheirKinds) {
    CVerDatset d(dir.File(""), client.get());
    Hold(d, "OfflineSearch.dat", "1");
    Hold(d, "OfflineHotcity.dat", "1");
    Hold(d, "CMRequire.dat", "1");
    Hold(d, "MPZoomCtl.dat", "3");
    Hold(d, "Other.dat", "1");
    const std::string list =
        "[{\"f\":\"OfflineSearch.dat\",\"a\":\"2\",\"d\":\"1\"},{\"f\":\"OfflineHotcity.dat\",\"d\":\"2\"},"
        "{\"f\":\"CMRequire.dat\",\"a\":\"1\"},{\"f\":\"MPZoomCtl.dat\",\"a\":\"4\"},{\"f\":\"Other.dat\",\"a\":\"2\"},"
        "{\"f\":\"New.dat\",\"a\":\"1\"},{\"a\":\"1\"},{\"f\":\"NoVersion.dat\"}]";
    EXPECT_EQ(Parse(d, list), 1);
    // The search list is compared by a, 2 against 1, and not by d, which would match. The hot city
    // list has no a, so its d is used. CMRequire is unchanged, Other has changed but has no kind,
    // and New is not held, so none of these is queued.
    EXPECT_EQ(Kinds(), std::vector<int>({4, 3, 2}));
    // Six of the eight elements are kept. The one without a file name and the one without a
    // version are dropped.
    EXPECT_EQ(d.Server().GetSize(), 6);
    EXPECT_EQ(Parse(d, "[{\"f\":\"OfflineSearch.dat\",\"a\":\"3\"}]"), 1);
    // The local version is still 1, because queuing a file does not mark it as updated, so a
    // second announcement queues it once more. Its entry is added behind the earlier ones, which
    // makes seven.
    EXPECT_EQ(Kinds(), std::vector<int>({4, 3, 2, 4}));
    EXPECT_EQ(Parse(d, "[{\"f\":"), 0);
    // A text that cannot be parsed is refused as a whole and leaves the earlier announcements in
    // place.
    EXPECT_EQ(d.Server().GetSize(), 7);
    // The first version the service announced is the one recorded.
    EXPECT_EQ(d.MarkUpdated(CVString("OfflineSearch.dat")), 1);
    EXPECT_EQ(d.Local()[0].d.Compare("2"), 0);
    EXPECT_EQ(d.MarkUpdated(CVString("Absent.dat")), 0);
}

TEST_F(VerDatsetTest, FileReadsBackAndEmptyOrDamagedFilesAreHandled) {
    {
        CVerDatset d(dir.File(""));
        EXPECT_EQ(d.Save(), 1);
        EXPECT_EQ(FileText(dir.NativeFile("VerDatset.dat")), std::string("[\r\n]\0", 5));
        Hold(d, "OfflineSearch.dat", "1");
        Hold(d, "CMRequire.dat", "7");
        EXPECT_EQ(d.Save(), 1);
        EXPECT_EQ(FileText(dir.NativeFile("VerDatset.dat")),
                  std::string(
                      "[\r\n{\"f\":\"OfflineSearch.dat\",\"d\":\"1\"},\r\n{\"f\":\"CMRequire.dat\",\"d\":\"7\"}\r\n]") +
                      std::string(1, '\0'));
    }
    CVerDatset back(dir.File(""));
    ASSERT_EQ(back.Local().GetSize(), 2);
    EXPECT_EQ(Narrow(back.Local()[1].d), "7");

    WriteWholeFile(dir.NativeFile("VerDatset.dat"), {'[', '{', 0});
    CVerDatset damaged(dir.File(""));
    // The result 2 marks a file that was found damaged. The list then starts empty and the broken
    // file is kept under a new name.
    EXPECT_EQ(damaged.LoadResult(), 2);
    EXPECT_EQ(damaged.Local().GetSize(), 0);
    EXPECT_TRUE(std::filesystem::exists(dir.NativeFile("VerDatset.dat.bad")));

    // A failed save while marking leaves the local version as it was.
    CVerDatset lost(dir.File("missing/"));
    Hold(lost, "OfflineSearch.dat", "1");
    ASSERT_EQ(Parse(lost, "[{\"f\":\"OfflineSearch.dat\",\"a\":\"2\"}]"), 1);
    EXPECT_EQ(lost.MarkUpdated(CVString("OfflineSearch.dat")), 0);
    EXPECT_EQ(Narrow(lost.Local()[0].d), "1");
}

}  // namespace
}  // namespace mapengine::testing
