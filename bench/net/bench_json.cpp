// JSON parse and write throughput on a realistic 15 KB shop-list reply with
// Chinese text and on a 1 MB document, against cJSON and RapidJSON on the
// same bytes.
#include <cjson/cJSON.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <benchmark/benchmark.h>

#include <string>

#include "net/json.h"

namespace {

std::string shopReply(int shops) {
    static const char* names[] = {"老街牛肉面", "小巷咖啡馆", "阿婆糖水铺", "湖边书店", "老城区火锅"};
    static const char* streets[] = {"中山路", "解放大道", "人民广场东侧", "滨江路", "学院街"};
    std::string s = "{\"code\":0,\"message\":\"\",\"totalNum\":" + std::to_string(shops * 7) + ",\"list\":[";
    for (int i = 0; i < shops; ++i) {
        if (i) s += ",";
        s += "{\"shopId\":" + std::to_string(100000 + i) + ",\"shopName\":\"" + names[i % 5] + std::to_string(i) +
             "\",\"address\":\"" + streets[i % 5] + std::to_string(i * 3 + 1) + "号\",\"tel\":\"0571-8" +
             std::to_string(1000000 + i) + "\",\"lon\":120." + std::to_string(100000 + i * 37) + ",\"lat\":30." +
             std::to_string(200000 + i * 53) + ",\"pingTotal\":" + std::to_string(i % 40) +
             ",\"hotDegree\":" + std::to_string((i * 7) % 100) + ",\"shopLogo\":\"http://img.example/logo/" +
             std::to_string(i) + ".jpg\",\"open\":" + (i % 3 ? "true" : "false") + ",\"tags\":[\"美食\",\"推荐\"]}";
    }
    return s + "]}";
}

const std::string& reply15k() {
    static const std::string s = [] {
        int n = 10;
        while (shopReply(n).size() < 15000) ++n;
        return shopReply(n);
    }();
    return s;
}

const std::string& document1m() {
    static const std::string s = [] {
        int n = 600;
        while (shopReply(n).size() < 1000000) n += 20;
        return shopReply(n);
    }();
    return s;
}

const std::string& input(int which) { return which == 0 ? reply15k() : document1m(); }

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

void BM_Parse_RapidJSONStrict(benchmark::State& state) {
    const std::string& text = input(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        rapidjson::Document doc;
        doc.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
        benchmark::DoNotOptimize(doc.IsObject());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse_RapidJSONStrict)->Arg(0)->Arg(1);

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
BENCHMARK(BM_Write_Corvane)->Arg(0)->Arg(1);
BENCHMARK(BM_Write_cJSON)->Arg(0)->Arg(1);
BENCHMARK(BM_Write_RapidJSON)->Arg(0)->Arg(1);
BENCHMARK_MAIN();
