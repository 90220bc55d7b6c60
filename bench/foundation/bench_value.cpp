// A reply of the community server is a list of rows, each a dictionary of a
// dozen short fields. These build and read such a list as Values and as a
// RapidJSON document, the public library the JSON layer is compared with.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/value.h"

using platform::Decimal;
using platform::Value;

namespace {

constexpr int kRows = 2000;
// Every key that the two builders write, in the same order. The read benchmarks count 12 fields a
// row, so a key added here needs that figure and both builders changed too.
const char* const kKeys[] = {"storeId", "storeName", "address",  "lon",      "lat",   "distance",
                             "logo",    "tel",       "category", "shareNum", "score", "cityNumber"};

// Must write the same fields with matching contents as buildRapidRows, or the build and read times
// of the two sides no longer compare.
Value buildValueRows() {
    // The coordinates are exact decimals here as doubles are on the other
    // side: constants, not texts read again for every row.
    static const Decimal lon = *Decimal::parse("121.4737021"), lat = *Decimal::parse("31.2303904");
    Value rows = Value::array();
    for (int r = 0; r < kRows; ++r) {
        Value row = Value::dictionary();
        row.set("storeId", r);
        row.set("storeName", "shop name number " + std::to_string(r));
        row.set("address", "a fairly long street address of the shop");
        row.set("lon", lon);
        row.set("lat", lat);
        row.set("distance", 1234.5);
        row.set("logo", "http://example.invalid/logo.png");
        row.set("tel", "021-12345678");
        row.set("category", 3);
        row.set("shareNum", 17);
        row.set("score", 4.5);
        row.set("cityNumber", "021");
        rows.append(std::move(row));  // as PushBack moves the row on the other side
    }
    return rows;
}

// Strings wrapped with the allocator are copied into the document, as the name must be, since its
// std::string dies with each pass. The keys are literals, which RapidJSON only points to.
void buildRapidRows(rapidjson::Document& doc) {
    doc.SetArray();
    auto& a = doc.GetAllocator();
    for (int r = 0; r < kRows; ++r) {
        rapidjson::Value row(rapidjson::kObjectType);
        std::string name = "shop name number " + std::to_string(r);
        row.AddMember("storeId", r, a);
        row.AddMember("storeName", rapidjson::Value(name.c_str(), a), a);
        row.AddMember("address", rapidjson::Value("a fairly long street address of the shop", a), a);
        row.AddMember("lon", 121.4737021, a);
        row.AddMember("lat", 31.2303904, a);
        row.AddMember("distance", 1234.5, a);
        row.AddMember("logo", rapidjson::Value("http://example.invalid/logo.png", a), a);
        row.AddMember("tel", rapidjson::Value("021-12345678", a), a);
        row.AddMember("category", 3, a);
        row.AddMember("shareNum", 17, a);
        row.AddMember("score", 4.5, a);
        row.AddMember("cityNumber", rapidjson::Value("021", a), a);
        // PushBack moves the row and leaves it null, so each pass has to start from a fresh
        // object.
        doc.PushBack(row, a);
    }
}

void BM_BuildRows_Value(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(buildValueRows());
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_BuildRows_Value);

void BM_BuildRows_RapidJSON(benchmark::State& state) {
    for (auto _ : state) {
        // The document is made inside the loop, so freeing its memory is timed as well, just as
        // the temporary list is on the other side.
        rapidjson::Document doc;
        buildRapidRows(doc);
        benchmark::DoNotOptimize(doc);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_BuildRows_RapidJSON);

// The rows are built once, outside the timing; only the walk and the lookups by key are measured.
void BM_ReadRows_Value(benchmark::State& state) {
    Value rows = buildValueRows();
    for (auto _ : state) {
        int64_t sum = 0;
        for (const Value& row : rows.items()) {
            for (const char* key : kKeys) sum += row[key].longLongValue();
        }
        benchmark::DoNotOptimize(sum);
    }
    // Items are fields here, not rows: 2000 rows of 12 fields make 24000 an iteration.
    state.SetItemsProcessed(state.iterations() * kRows * 12);
}
BENCHMARK(BM_ReadRows_Value);

void BM_ReadRows_RapidJSON(benchmark::State& state) {
    rapidjson::Document doc;
    buildRapidRows(doc);
    for (auto _ : state) {
        int64_t sum = 0;
        for (const auto& row : doc.GetArray()) {
            for (const char* key : kKeys) {
                // FindMember compares keys from the first member on, so storeId is found at once
                // and cityNumber only after eleven others.
                auto it = row.FindMember(key);
                // Text fields are looked up but add nothing. Fractions are cut off, so row 5 adds
                // 5 + 121 + 31 + 1234 + 3 + 17 + 4 = 1415.
                if (it != row.MemberEnd() && it->value.IsNumber()) sum += static_cast<int64_t>(it->value.GetDouble());
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRows * 12);
}
BENCHMARK(BM_ReadRows_RapidJSON);

// Covers whole, negative, fractional and exponent forms. 18446744073709551616 is 2 to the 64th,
// one more than an unsigned 64-bit integer can hold.
const std::vector<std::string>& numberTexts() {
    static const std::vector<std::string> texts = {"0",      "17",  "-42",      "121.4737021",          "31.2303904",
                                                   "1234.5", "1e5", "0.000123", "18446744073709551616", "-3.25E-2"};
    return texts;
}

void BM_ParseNumber_Decimal(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& t : numberTexts()) benchmark::DoNotOptimize(Decimal::parse(t));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(numberTexts().size()));
}
BENCHMARK(BM_ParseNumber_Decimal);

// Gives the nearest double, whereas the other side builds a Decimal. The error result is not
// looked at, and d starts at 0 for each text, so a failed parse would leave 0.
void BM_ParseNumber_FromChars(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& t : numberTexts()) {
            double d = 0;
            std::from_chars(t.data(), t.data() + t.size(), d);
            benchmark::DoNotOptimize(d);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(numberTexts().size()));
}
BENCHMARK(BM_ParseNumber_FromChars);

}  // namespace

// Supplies main, which runs what the BENCHMARK lines registered during static initialisation.
BENCHMARK_MAIN();
