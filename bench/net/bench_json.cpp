// JSON parse and write throughput on a realistic 15 KB shop-list reply with
// Chinese text and on a 1 MB document, against cJSON and RapidJSON on the
// same bytes. Our parser validates UTF-8 and keeps every number's exact
// digits, so RapidJSON is measured also with the flags that do the same
// (RapidJSONStrict) beside its default. Before any parse is timed, the trees of
// the three parsers are compared: the same kinds, keys, texts and numbers.
#include <cjson/cJSON.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/net/shop_reply.h"
#include "net/json.h"

namespace {

// Any argument other than 0 or 1 gets the 16 MB document. Each document is built on its first use
// and then kept, so callers take the reference before their timed loop to keep the building out of
// the figures.
const std::string& input(int which) {
    switch (which) {
        case 0: return benchdata::reply15k();
        case 1: return benchdata::document1m();
        default: return benchdata::document16m();
    }
}

// Tries exact equality first, then a relative tolerance, because a parser that does not round at
// full precision may be off in the last bits. For 120.100037 the allowed gap is about 1.2e-10; for
// 0 it is 0, so only an exact match passes.
bool sameNumber(const platform::Value& ours, double theirs) {
    const double mine = ours.doubleValue();
    return mine == theirs || std::fabs(mine - theirs) <= 1e-12 * std::fabs(theirs);
}

// Walks both trees together, led by the kind of the RapidJSON node, and stops at the first
// mismatch. Member order is not compared.
bool same(const platform::Value& ours, const rapidjson::Value& theirs) {
    switch (theirs.GetType()) {
        case rapidjson::kNullType: return ours.isNull();
        case rapidjson::kFalseType:
        case rapidjson::kTrueType: return ours.isBool() && ours.boolValue() == theirs.GetBool();
        case rapidjson::kNumberType: return ours.isNumber() && sameNumber(ours, theirs.GetDouble());
        case rapidjson::kStringType:
            // The explicit length keeps a string with an embedded NUL from being cut short.
            return ours.isString() && ours.asString() == std::string(theirs.GetString(), theirs.GetStringLength());
        case rapidjson::kArrayType: {
            if (!ours.isArray() || ours.size() != theirs.Size()) return false;
            for (rapidjson::SizeType i = 0; i < theirs.Size(); ++i)
                if (!same(ours[i], theirs[i])) return false;
            return true;
        }
        case rapidjson::kObjectType: {
            // Equal counts are needed as well as the lookups below: the loop visits only
            // RapidJSON's members, so an extra key in ours would otherwise go unnoticed.
            if (!ours.isDictionary() || ours.size() != theirs.MemberCount()) return false;
            for (const auto& m : theirs.GetObject()) {
                const std::string key(m.name.GetString(), m.name.GetStringLength());
                if (!ours.contains(key) || !same(ours[key], m.value)) return false;
            }
            return true;
        }
    }
    return false;
}

// The same walk for cJSON, whose node types are bit flags, hence predicates instead of a switch.
// The predicates are false for a null node, which therefore ends at the final return as a
// mismatch.
bool same(const platform::Value& ours, const cJSON* theirs) {
    if (cJSON_IsNull(theirs)) return ours.isNull();
    if (cJSON_IsBool(theirs)) return ours.isBool() && ours.boolValue() == cJSON_IsTrue(theirs);
    if (cJSON_IsNumber(theirs)) return ours.isNumber() && sameNumber(ours, cJSON_GetNumberValue(theirs));
    if (cJSON_IsString(theirs)) return ours.isString() && ours.asString() == cJSON_GetStringValue(theirs);
    if (cJSON_IsArray(theirs)) {
        if (!ours.isArray() || ours.size() != static_cast<size_t>(cJSON_GetArraySize(theirs))) return false;
        size_t i = 0;
        // cJSON keeps children in a linked list, so following next visits each once, while
        // fetching by index would rescan from the head every time.
        for (const cJSON* item = theirs->child; item; item = item->next)
            if (!same(ours[i++], item)) return false;
        return true;
    }
    if (cJSON_IsObject(theirs)) {
        // An object's members hang on the same kind of child list as an array's items, so
        // cJSON_GetArraySize counts them too.
        if (!ours.isDictionary() || ours.size() != static_cast<size_t>(cJSON_GetArraySize(theirs))) return false;
        for (const cJSON* item = theirs->child; item; item = item->next)
            if (!ours.contains(item->string) || !same(ours[item->string], item)) return false;
        return true;
    }
    return false;
}

// Every parser's tree of the input equals ours; checked once per input.
void checkTrees(int which) {
    // Indexed by the benchmark argument, so which must stay within 0 to 2; a fourth document needs
    // a larger array. Google Benchmark may call a benchmark function several times while settling
    // the iteration count, and the flag spares those calls the comparison.
    static bool checked[3] = {false, false, false};
    if (checked[which]) return;
    checked[which] = true;
    const std::string& text = input(which);
    JsonParser parser;
    auto ours = parser.objectWithString(text);
    rapidjson::Document plain, strict;
    plain.Parse(text.data(), text.size());
    strict.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
    cJSON* c = cJSON_ParseWithLength(text.data(), text.size());
    // The order matters: the parse results are tested first, so the comparisons never dereference
    // a missing tree or walk one from a failed parse.
    const bool ok = ours && !plain.HasParseError() && !strict.HasParseError() && c && same(*ours, plain) &&
                    same(*ours, strict) && same(*ours, c);
    // Freed only after the comparison has read it; cJSON_Delete accepts null, so a failed parse
    // needs no branch.
    cJSON_Delete(c);
    if (!ok) {
        std::fprintf(stderr, "bench_json: the parsers' trees of input %d differ\n", which);
        std::exit(1);
    }
}

void BM_Parse_Corvane(benchmark::State& state) {
    checkTrees(static_cast<int>(state.range(0)));
    const std::string& text = input(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The parser and its result live inside the loop, so setting up and freeing the tree count
        // towards the time, as they do for the other parsers.
        JsonParser parser;
        auto v = parser.objectWithString(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Parse_cJSON(benchmark::State& state) {
    checkTrees(static_cast<int>(state.range(0)));
    const std::string& text = input(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        cJSON* root = cJSON_ParseWithLength(text.data(), text.size());
        benchmark::DoNotOptimize(root);
        // Part of the timed work, matching the destructors on the other sides; without it every
        // iteration would leak a whole tree.
        cJSON_Delete(root);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Parse_RapidJSON(benchmark::State& state) {
    checkTrees(static_cast<int>(state.range(0)));
    const std::string& text = input(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A new document per iteration releases its pool allocator each time; a reused one would
        // keep gathering memory from earlier parses.
        rapidjson::Document doc;
        doc.Parse(text.data(), text.size());
        benchmark::DoNotOptimize(doc.IsObject());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// UTF-8 validated and numbers read at full precision, as ours does.
void BM_Parse_RapidJSONStrict(benchmark::State& state) {
    checkTrees(static_cast<int>(state.range(0)));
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
    // Parsed once ahead of the loop, so only the writing is timed.
    auto value = *JSONValue(text);
    for (auto _ : state) {
        JsonWriter writer;
        auto out = writer.stringWithObject(value);
        benchmark::DoNotOptimize(out);
    }
    // Throughput counts the bytes of the source text, not of the output, so all writers are
    // measured against the same amount even if their output lengths differ.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Write_cJSON(benchmark::State& state) {
    const std::string& text = input(static_cast<int>(state.range(0)));
    cJSON* root = cJSON_ParseWithLength(text.data(), text.size());
    for (auto _ : state) {
        char* out = cJSON_PrintUnformatted(root);
        benchmark::DoNotOptimize(out);
        // The printed text is allocated by cJSON and owned by the caller, so it goes back through
        // cJSON's own deallocator.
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
        // Starts empty each time, so growing the buffer is part of the measured cost.
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        doc.Accept(writer);
        benchmark::DoNotOptimize(buffer.GetString());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

// Argument 0: the 15 KB reply; 1: the 1 MB document; 2: the 16 MB document.
// The parse rows at all three sizes show whether time per KB stays flat.
BENCHMARK(BM_Parse_Corvane)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_Parse_cJSON)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_Parse_RapidJSON)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_Parse_RapidJSONStrict)->Arg(0)->Arg(1)->Arg(2);
// The write rows stop at argument 1, so the 16 MB document is only ever parsed.
BENCHMARK(BM_Write_Corvane)->Arg(0)->Arg(1);
BENCHMARK(BM_Write_cJSON)->Arg(0)->Arg(1);
BENCHMARK(BM_Write_RapidJSON)->Arg(0)->Arg(1);
BENCHMARK_MAIN();
