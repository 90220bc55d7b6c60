#include "platform/foundation/value.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using platform::Date;
using platform::Decimal;
using platform::Value;

namespace {

Decimal decimal(std::string_view text) {
    auto d = Decimal::parse(text);
    EXPECT_TRUE(d.has_value()) << text;
    return d.value_or(Decimal());
}

TEST(ValueTest, KindsAreDistinct) {
    EXPECT_TRUE(Value().isNull());
    EXPECT_TRUE(Value(true).isBool());
    EXPECT_FALSE(Value(true).isNumber());
    EXPECT_TRUE(Value(3).isInteger());
    EXPECT_TRUE(Value(3.5).isDouble());
    EXPECT_TRUE(Value(decimal("3")).isDecimal());
    EXPECT_TRUE(Value("x").isString());
    EXPECT_TRUE(Value(std::string("x")).isString());
    EXPECT_TRUE(Value::data("ab", 2).isData());
    EXPECT_TRUE(Value(Date(5)).isDate());
    // Unsigned values beyond int64 stay exact.
    Value big(UINT64_MAX);
    EXPECT_TRUE(big.isDecimal());
    EXPECT_EQ(big.stringValue(), "18446744073709551615");

    EXPECT_NE(Value(true), Value(1));
    EXPECT_EQ(Value(1), Value(1.0));
    EXPECT_EQ(Value(1), Value(decimal("1.0")));
    EXPECT_EQ(Value(0.1), Value(decimal("0.1")));
    EXPECT_NE(Value(1), Value(1.5));
    EXPECT_NE(Value("1"), Value(1));
    EXPECT_EQ(Value(), Value(nullptr));
}

TEST(ValueTest, TolerantReaders) {
    const struct {
        Value value;
        int asInt;
        double asDouble;
        bool asBool;
        const char* asString;
    } cases[] = {
        {Value(), 0, 0, false, ""},
        {Value(true), 1, 1, true, "1"},
        {Value(false), 0, 0, false, "0"},
        {Value(42), 42, 42, true, "42"},
        {Value(-7.9), -7, -7.9, true, "-7.9"},
        {Value(3.0), 3, 3, true, "3"},
        {Value(decimal("1.50")), 1, 1.5, true, "1.5"},
        {Value("12abc"), 12, 12, true, "12abc"},
        {Value("  -3.5e1x"), -3, -35, true, "  -3.5e1x"},
        {Value("abc"), 0, 0, false, "abc"},
        {Value("YES"), 0, 0, true, "YES"},
        {Value("true"), 0, 0, true, "true"},
        {Value("0"), 0, 0, false, "0"},
        {Value("007"), 7, 7, true, "007"},
        {Value(""), 0, 0, false, ""},
        {Value::array({1, 2}), 0, 0, false, ""},
        {Value::dictionary(), 0, 0, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.description());
        EXPECT_EQ(c.value.intValue(), c.asInt);
        EXPECT_DOUBLE_EQ(c.value.doubleValue(), c.asDouble);
        EXPECT_EQ(c.value.boolValue(), c.asBool);
        EXPECT_EQ(c.value.stringValue(), c.asString);
    }
}

TEST(ValueTest, ReadersSaturateInsteadOfOverflowing) {
    EXPECT_EQ(Value(int64_t{5000000000}).intValue(), INT_MAX);
    EXPECT_EQ(Value(-1e300).intValue(), INT_MIN);
    EXPECT_EQ(Value(1e300).longLongValue(), INT64_MAX);
    EXPECT_EQ(Value(std::nan("")).longLongValue(), 0);
    EXPECT_EQ(Value("99999999999999999999999").longLongValue(), INT64_MAX);
    EXPECT_EQ(Value("-9223372036854775808").longLongValue(), INT64_MIN);
    EXPECT_EQ(Value("12345678901234567890").intValue(), INT_MAX);
    EXPECT_EQ(Value("1e999").doubleValue(), HUGE_VAL);
    EXPECT_EQ(Value("1e-999").doubleValue(), 0);
    // Twenty-digit integers keep their digits as decimals.
    EXPECT_EQ(Value(decimal("12345678901234567890")).stringValue(), "12345678901234567890");
}

TEST(ValueTest, ContainersShareStorageUntilCopied) {
    Value a = Value::array({1, "two"});
    Value alias = a;
    alias.append(3);
    EXPECT_EQ(a.size(), 3u);
    EXPECT_TRUE(a.sharesStorageWith(alias));

    Value d = Value::dictionary({{"list", a}});
    Value deep = d.copy();
    a.append(4);
    EXPECT_EQ(d["list"].size(), 4u);
    EXPECT_EQ(deep["list"].size(), 3u);
    EXPECT_FALSE(deep["list"].sharesStorageWith(a));
    EXPECT_NE(d, deep);
    deep["list"].items();  // still readable
}

TEST(ValueTest, ArrayEditsAndOutOfRangeAccess) {
    Value a = Value::array();
    a.append(1);
    a.insert(0, 0);
    a.insert(99, 2);  // clamped to the end
    a.set(1, "one");
    a.set(10, "ignored");
    EXPECT_EQ(a, Value::array({0, "one", 2}));
    a.removeAt(0);
    a.removeAt(10);
    EXPECT_EQ(a, Value::array({"one", 2}));
    EXPECT_TRUE(a[5].isNull());
    EXPECT_TRUE(Value(3)[0].isNull());
    Value scalar(3);
    scalar.append(1);  // not an array: nothing happens
    EXPECT_EQ(scalar, Value(3));
}

TEST(ValueTest, DictionaryKeepsInsertionOrderAndFindsKeys) {
    Value d = Value::dictionary();
    std::vector<std::string> expected;
    for (int i = 40; i > 0; --i) {
        std::string key = std::string("k").append(std::to_string(i));
        d.set(key, i);
        expected.push_back(key);
    }
    d.set("k20", "replaced");  // keeps its place
    EXPECT_EQ(d.keys(), expected);
    EXPECT_EQ(d["k20"], Value("replaced"));
    EXPECT_EQ(d["k7"], Value(7));
    EXPECT_TRUE(d["missing"].isNull());
    EXPECT_FALSE(d.contains("missing"));

    d.remove("k40");
    d.remove("missing");
    expected.erase(expected.begin());
    EXPECT_EQ(d.keys(), expected);
    EXPECT_FALSE(d.contains("k40"));
    EXPECT_EQ(d["k1"], Value(1));

    EXPECT_TRUE(Value("text")["key"].isNull());
    EXPECT_TRUE(Value()["key"]["deeper"].isNull());
}

TEST(ValueTest, SmallDictionaryFindsKeysThatLookAlike) {
    // Keys of one length with the same first and last bytes, the empty key,
    // and edits that must keep the lookups right: replace, remove, copy, clear.
    Value d = Value::dictionary();
    for (const char* key : {"axb", "ayb", "", "a", "azb"}) d.set(key, key);
    d.set("ayb", "again");
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"axb", "ayb", "", "a", "azb"}));
    EXPECT_EQ(d["ayb"], Value("again"));
    EXPECT_EQ(d["azb"], Value("azb"));
    EXPECT_EQ(d[""], Value(""));
    EXPECT_FALSE(d.contains("awb"));
    EXPECT_FALSE(d.contains("b"));
    d.remove("axb");
    EXPECT_FALSE(d.contains("axb"));
    EXPECT_EQ(d["azb"], Value("azb"));
    Value copied = d.copy();
    EXPECT_EQ(copied["a"], Value("a"));
    EXPECT_FALSE(copied.contains("axb"));
    d.clear();
    EXPECT_FALSE(d.contains("a"));
    d.set("a", 1);
    EXPECT_EQ(d["a"], Value(1));
    EXPECT_EQ(d.size(), 1u);
}

TEST(ValueTest, DictionaryFromEntriesSettlesRepeatedKeysAsSettingWould) {
    // Fewer entries than the index starts at, and more.
    for (int count : {3, 15, 40}) {
        std::vector<Value::Entry> entries;
        Value bySetting = Value::dictionary();
        for (int i = 0; i < count; ++i) {
            std::string key = "key" + std::to_string(i % (count / 3 + 1));
            entries.emplace_back(key, i);
            bySetting.set(key, i);
        }
        Value made = Value::dictionary(std::move(entries));
        EXPECT_EQ(made.keys(), bySetting.keys()) << count;
        EXPECT_EQ(made, bySetting) << count;
        for (const auto& key : bySetting.keys()) EXPECT_EQ(made[key], bySetting[key]) << key;
    }
    // Keys that differ only past their first eight bytes, or only in length.
    Value d = Value::dictionary(std::vector<Value::Entry>{
        {"identifier_a", 1}, {"identifier_b", 2}, {"", 3}, {std::string(1, '\0'), 4}, {"identifier_a", 5}});
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"identifier_a", "identifier_b", "", std::string(1, '\0')}));
    EXPECT_EQ(d["identifier_a"], Value(5));
    EXPECT_EQ(d[std::string_view("\0", 1)], Value(4));
    EXPECT_EQ(d[""], Value(3));
}

TEST(ValueTest, DictionaryEqualityIgnoresOrder) {
    Value a = Value::dictionary({{"x", 1}, {"y", Value::array({true})}});
    Value b = Value::dictionary({{"y", Value::array({true})}, {"x", 1.0}});
    EXPECT_EQ(a, b);
    b.set("z", Value());
    EXPECT_NE(a, b);
}

TEST(ValueTest, Description) {
    EXPECT_EQ(Value().description(), "<null>");
    EXPECT_EQ(Value(20).description(), "20");
    EXPECT_EQ(Value(2.5).description(), "2.5");
    EXPECT_EQ(Value(1e20).description(), "1e+20");
    EXPECT_EQ(Value(decimal("0.10")).description(), "0.1");
    EXPECT_EQ(Value("plain text").description(), "plain text");
    EXPECT_EQ(Value::data("\x01\xab\x00\x10\xff", 5).description(), "<01ab0010 ff>");
    EXPECT_EQ(Value(Date(0)).description(), "1970-01-01 00:00:00 +0000");
    Value d = Value::dictionary({{"code", 0}, {"message", "a b"}, {"list", Value::array({1, "x"})}});
    EXPECT_EQ(d.description(),
              "{\n"
              "    code = 0;\n"
              "    message = \"a b\";\n"
              "    list = (\n"
              "        1,\n"
              "        x\n"
              "    );\n"
              "}");
}

// Containers made on one thread may be freed on another, also after the
// thread that made them has ended, and a thread may free containers while it
// ends: each keeps its own freed blocks, so none of this may race or leak.
TEST(ValueTest, ContainersOutliveAndCrossTheThreadsThatMadeThem) {
    constexpr int kThreads = 4, kRows = 300;
    std::vector<Value> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &made] {
            // Made before the thread's first container, so ended after its
            // kept blocks are: the dictionary in it is freed after them.
            thread_local std::optional<Value> lastWords;
            Value rows = Value::array();
            for (int r = 0; r < kRows; ++r) {
                Value row = Value::dictionary();
                row.set("id", r);
                row.set("name", "row number " + std::to_string(r) + " of a list long enough for the heap");
                row.set("tags", Value::array({"a", "b"}));
                rows.append(row);
                if (r % 3 == 0) Value::dictionary({{"scratch", r}});  // made and freed here
            }
            made[static_cast<size_t>(t)] = rows;
            lastWords = Value::dictionary({{"thread", t}});
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        const Value& rows = made[static_cast<size_t>(t)];
        ASSERT_EQ(rows.size(), static_cast<size_t>(kRows));
        EXPECT_EQ(rows[kRows - 1]["id"].intValue(), kRows - 1);
        EXPECT_EQ(rows[7]["tags"][1].asString(), "b");
    }
    // Freed here, on a thread that made none of them; then made again from
    // the blocks this thread now keeps.
    made.clear();
    Value again = Value::dictionary({{"a", 1}, {"b", Value::array({2})}});
    EXPECT_EQ(again["b"][0].intValue(), 2);
}

}  // namespace
