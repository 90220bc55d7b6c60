// The offline record store survives a kill -9 at any point of a change: a
// child process registers imported cities and merges the service's city list
// over them, reporting each command that returned; the parent kills it at a
// random moment, opens the store again and checks that it holds the cities as
// they were after the last reported command or after the next one, never a
// list between the two. The next child goes on from what the store holds.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "map/engine/core/storage/offline_record_store.h"
#include "tests/map_core/tile_test_util.h"
#include "tests/support/killed_child.h"

namespace mapengine::testing {
namespace {

using OfflineStoreCrashTest = EngineTest;

// (id, version) per city, newest first, as the store lists them.
using Cities = std::vector<std::pair<int, int>>;

constexpr int kCities = 3;

COLUpdateRecord Finished(int id, int version) {
    COLUpdateRecord r;
    COLUpdateElement& e = r.server;
    e.id = id;
    e.name = CVString("city");
    e.state = COLUpdateElement::kFinished;
    e.ratio = 10000;
    e.cityVersion = e.dataVersion = e.mapVersion = CVString(std::to_string(version).c_str());
    e.blockNames.Add(CVString(("1_" + std::to_string(id)).c_str()));
    r.local = e;
    return r;
}

// The service's offer for a city it lists at the version the device holds:
// the store registers its stored copy again.
COLUpdateRecord CrashOffer(int id, int version) {
    COLUpdateRecord r = Finished(id, version);
    r.local = COLUpdateElement();
    r.server.state = 0;
    return r;
}

void MoveToFront(Cities& cities, int id, int version) {
    for (auto it = cities.begin(); it != cities.end(); ++it) {
        if (it->first != id) continue;
        cities.erase(it);
        break;
    }
    cities.insert(cities.begin(), {id, version});
}

// Step s: odd steps register city 1 + (s / 2) % 3 at version s + 1 from an
// import; even steps merge the service's list of all cities.
void Step(COfflineRecordStore* store, Cities& cities, int s) {
    CVArray<COLUpdateRecord> records;
    if (s % 2 == 1) {
        const int id = 1 + (s / 2) % kCities;
        records.Add(Finished(id, s + 1));
        MoveToFront(cities, id, s + 1);
    } else {
        Cities before = cities;
        for (int id = 1; id <= kCities; ++id) {
            int version = 0;
            for (const auto& c : before)
                if (c.first == id) version = c.second;
            records.Add(CrashOffer(id, version));
            MoveToFront(cities, id, version);
        }
    }
    if (store != nullptr && store->Command(COfflineRecordStore::kMerge, &records, nullptr) != 1) _exit(3);
}

Cities After(int steps) {
    Cities cities;
    for (int id = 1; id <= kCities; ++id) cities.insert(cities.begin(), {id, 1});
    for (int s = 1; s <= steps; ++s) Step(nullptr, cities, s);
    return cities;
}

// What the store in the folder holds; a city that is not finished, or whose
// versions differ, shows as version -1.
Cities Held(const CVString& folder, std::string& loadError) {
    COfflineRecordStore store(folder, nullptr);
    loadError = store.LoadError();
    CVArray<COLUpdateRecord>* list = nullptr;
    store.Command(COfflineRecordStore::kCityList, nullptr, &list);
    Cities held;
    for (int i = 0; i < list->GetSize(); ++i) {
        const COLUpdateElement& l = (*list)[i].local;
        const int version = static_cast<int>(WcsToInt(l.cityVersion.GetData()));
        const bool whole = l.state == COLUpdateElement::kFinished &&
                           l.dataVersion.Compare(l.cityVersion.GetData()) == 0 &&
                           (*list)[i].server.cityVersion.Compare(l.cityVersion.GetData()) == 0;
        held.emplace_back(l.id, whole ? version : -1);
    }
    return held;
}

// Each round syncs to disk several times; on a busy shared disk a round has taken seconds, so the
// suite's default stays small. CORVANE_KILL_ROUNDS=300 runs the long loop by hand.
int Rounds() {
    const char* text = std::getenv("CORVANE_KILL_ROUNDS");
    const int n = text == nullptr ? 0 : std::atoi(text);
    return n > 0 ? n : 12;
}

TEST_F(OfflineStoreCrashTest, AKilledChangeLeavesTheOldListOrTheNew) {
    TempFolder dir;
    const CVString folder = dir.File("");
    {
        COfflineRecordStore store(folder, nullptr);
        CVArray<COLUpdateRecord> records;
        for (int id = 1; id <= kCities; ++id) records.Add(Finished(id, 1));
        ASSERT_EQ(store.Command(COfflineRecordStore::kMerge, &records, nullptr), 1);
    }
    std::string loadError;
    ASSERT_EQ(Held(folder, loadError), After(0));

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const int rounds = Rounds();
    int done = 0;  // steps the store holds
    int asBefore = 0, asAfter = 0;
    std::chrono::microseconds gap(20000);  // between two reports, a running mean
    for (int round = 0; round < rounds; ++round) {
        testsupport::KilledChild child;
        ASSERT_TRUE(child.Start([&](const testsupport::KilledChild::Report& report) {
            COfflineRecordStore store(folder, nullptr);
            Cities cities = After(done);
            for (int s = done + 1;; ++s) {
                Step(&store, cities, s);
                report(s);
            }
        }));
        // A few commands in, then a moment anywhere within the next one or
        // two: the wait is drawn from the time commands take here.
        const int wanted = 1 + static_cast<int>(random() % 3);
        int last = done;
        int value = 0;
        auto at = std::chrono::steady_clock::now();
        for (int got = 0; got < wanted && child.Read(value); ++got) {
            const auto now = std::chrono::steady_clock::now();
            if (got > 0) gap = (gap * 3 + std::chrono::duration_cast<std::chrono::microseconds>(now - at)) / 4;
            at = now;
            last = value;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (gap.count() * 3 / 2 + 1)));
        ASSERT_TRUE(child.Kill([&last](int reported) { last = reported; })) << "in round " << round;

        const Cities held = Held(folder, loadError);
        EXPECT_EQ(loadError, "") << "round " << round;
        if (held == After(last)) {
            ++asBefore;
            done = last;
        } else if (held == After(last + 1)) {
            ++asAfter;
            done = last + 1;
        } else {
            ADD_FAILURE() << "round " << round << ": the store holds neither the list after step " << last
                          << " nor the one after step " << last + 1 << " (" << held.size() << " cities)";
            return;
        }
    }
    std::printf("kills %d: the last reported change held %d, the change under way held %d, %d changes in all\n", rounds,
                asBefore, asAfter, done);
    EXPECT_EQ(asBefore + asAfter, rounds);
    EXPECT_GT(done, rounds / 2);
}

}  // namespace
}  // namespace mapengine::testing
