#pragma once
// The JSON writer of usage analytics: log dictionaries to compact UTF-8 JSON
// (no white space between tokens), dictionary keys in the dictionary's order.
//
// Numbers are written without the locale: integers as digits, whole doubles
// (every time and count of the log) as plain digits, other doubles in their
// shortest exact form. A failure (a value of a kind JSON cannot hold, a
// non-finite number, text that is not UTF-8) gives nothing and the message in
// `error`: "Cannot serialize data of type '<type>'" or "Could not serialize
// object '<value>'". Every control character of a string is escaped.

#include <optional>
#include <string>

#include "platform/foundation/value.h"

// Bytes that are already JSON, written out unchanged.
class StatSerializedJSONData {
public:
    explicit StatSerializedJSONData(std::string data) : data_(std::move(data)) {}
    const std::string& data() const { return data_; }

private:
    std::string data_;
};

class StatJSONDataSerializer {
public:
    static StatJSONDataSerializer serializer() { return {}; }

    std::optional<std::string> serializeObject(const platform::Value& value, std::string* error = nullptr) const;
    std::string serializeObject(const StatSerializedJSONData& data) const { return data.data(); }
    std::string serializeNull() const { return "null"; }
    std::optional<std::string> serializeNumber(const platform::Value& number, std::string* error = nullptr) const;
    std::optional<std::string> serializeString(std::string_view text, std::string* error = nullptr) const;
    std::optional<std::string> serializeArray(const platform::Value& array, std::string* error = nullptr) const;
    std::optional<std::string> serializeDictionary(const platform::Value& dictionary,
                                                   std::string* error = nullptr) const;

private:
    bool append(const platform::Value& value, std::string& out, std::string* error) const;
    bool appendString(std::string_view text, std::string& out, std::string* error) const;
};

// The front the log manager uses: the same output as text.
class StatJSONSerializer {
public:
    static StatJSONSerializer serializer() { return {}; }
    std::optional<std::string> serializeObject(const platform::Value& value, std::string* error = nullptr) const {
        return serializer_.serializeObject(value, error);
    }
    std::optional<std::string> serializeArray(const platform::Value& array, std::string* error = nullptr) const {
        return serializer_.serializeArray(array, error);
    }
    std::optional<std::string> serializeDictionary(const platform::Value& dictionary,
                                                   std::string* error = nullptr) const {
        return serializer_.serializeDictionary(dictionary, error);
    }

private:
    StatJSONDataSerializer serializer_;
};
