// JSON parse and write throughput on a realistic 15 KB shop-list reply with
// Chinese text and on a 1 MB document, against cJSON and RapidJSON on the
// same bytes. Our parser validates UTF-8 and keeps every number's exact
// digits, so RapidJSON is measured also with the flags that do the same
// (RapidJSONStrict) beside its default.
#include <cjson/cJSON.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <benchmark/benchmark.h>

#include <string>

#include "bench/net/shop_reply.h"
#include "net/json.h"

namespace {

const std::string& input(int which) { return which == 0 ? benchdata::reply15k() : benchdata::document1m(); }

void BM_Parse_Corvane(benchmark::State& state) {
    const std::string& text = input(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        JsonParser parser;
        auto v = parser.objectWithString(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Parse_cJSON(benchmark::State& state) {
    const std::string& text = input(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        cJSON* root = cJSON_ParseWithLength(text.data(), text.size());
        benchmark::DoNotOptimize(root);
        cJSON_Delete(root);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Parse_RapidJSON(benchmark::State& state) {
    const std::string& text = input(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        rapidjson::Document doc;
        doc.Parse(text.data(), text.size());
        benchmark::DoNotOptimize(doc.IsObject());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// UTF-8 validated and numbers read at full precision, as ours does.
void BM_Parse_RapidJSONStrict(benchmark::State& state) {
    const std::string& text = input(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        rapidjson::Document doc;
        doc.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
        benchmark::DoNotOptimize(doc.IsObject());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
void BM_Write_Corvane(benchmark::State& state) {
    const std::string& text = input(static_cast<int>(state.range(0)));
    auto value = *JSONValue(text);
    for (auto _ : state) {
        JsonWriter writer;
        auto out = writer.stringWithObject(value);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Write_cJSON(benchmark::State& state) {
    const std::string& text = input(static_cast<int>(state.range(0)));
    cJSON* root = cJSON_ParseWithLength(text.data(), text.size());
    for (auto _ : state) {
        char* out = cJSON_PrintUnformatted(root);
        benchmark::DoNotOptimize(out);
        cJSON_free(out);
    }
    cJSON_Delete(root);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Write_RapidJSON(benchmark::State& state) {
    const std::string& text = input(static_cast<int>(state.range(0)));
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        doc.Accept(writer);
        benchmark::DoNotOptimize(buffer.GetString());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

// Argument 0: the 15 KB reply; 1: the 1 MB document.
BENCHMARK(BM_Parse_Corvane)->Arg(0)->Arg(1);
BENCHMARK(BM_Parse_cJSON)->Arg(0)->Arg(1);
BENCHMARK(BM_Parse_RapidJSON)->Arg(0)->Arg(1);
BENCHMARK(BM_Parse_RapidJSONStrict)->Arg(0)->Arg(1);
BENCHMARK(BM_Write_Corvane)->Arg(0)->Arg(1);
BENCHMARK(BM_Write_cJSON)->Arg(0)->Arg(1);
BENCHMARK(BM_Write_RapidJSON)->Arg(0)->Arg(1);
BENCHMARK_MAIN();
