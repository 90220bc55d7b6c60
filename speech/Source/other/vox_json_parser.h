#pragma once
// The layer's own strict JSON reader for structured dictation results. It
// reads objects and arrays only (at the top), keeps a trace of the errors of
// the last parse and limits nesting (512 by default; 0 means no limit). One
// parser object is used by one thread at a time.

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

inline constexpr const char* kVoxJsonErrorDomain = "JsonErrorDomain";

struct VoxJsonError {
    std::string domain = kVoxJsonErrorDomain;
    int code = 0;
    std::string description;
    // The error before it in the trace (the second and later errors of a parse).
    std::shared_ptr<VoxJsonError> underlying;
};

class voxJsonBase {
public:
    void addErrorWithCode(int code, const std::string& description);
    void clearErrorTrace() { errorTrace_.clear(); }
    const std::vector<std::shared_ptr<VoxJsonError>>& errorTrace() const { return errorTrace_; }
    unsigned maxDepth() const { return maxDepth_; }
    // 0 lifts the caller's limit; nesting still stops at kHardDepthLimit,
    // past which the recursive reader would run out of stack.
    void setMaxDepth(unsigned d) { maxDepth_ = d; }
    static constexpr unsigned kHardDepthLimit = 2048;

protected:
    bool enterContainer();

    std::vector<std::shared_ptr<VoxJsonError>> errorTrace_;
    unsigned depth_ = 0;
    unsigned maxDepth_ = 512;
};

class voxJsonParser : public voxJsonBase {
public:
    // A dictionary or an array; nothing (with the errors in the trace) when
    // the text is not one. `text` nothing stands for a nil input.
    std::optional<platform::Value> objectWithString(const std::optional<std::string>& text);
    std::optional<platform::Value> objectWithString(const std::optional<std::string>& text, VoxJsonError* error);

private:
    bool scanValue(platform::Value& out);
    bool scanString(std::string& out);
    bool scanNumber(platform::Value& out);
    bool scanArray(platform::Value& out);
    bool scanObject(platform::Value& out);
    bool scanHexQuad(unsigned& out);
    void skipSpace();
    bool atEnd() const { return c_ >= text_.size(); }

    std::string text_;
    size_t c_ = 0;
};

// The trace as one text for the log ("code: description; ...").
std::string voxDescribeErrorTrace(const std::vector<std::shared_ptr<VoxJsonError>>& trace);
