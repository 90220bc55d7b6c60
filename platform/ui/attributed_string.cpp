/*
 * Keeps UTF-8 text beside a list of attribute runs measured in UTF-16 units, and reads paragraph
 * settings with their defaults. Runs store lengths only, so a lookup adds them up from the start
 * to find its place. Attribute changes go through forRuns, which clamps the range, splits the runs
 * at both ends, edits those between and merges equal neighbours again. Replacing characters splits
 * and merges in the same way, and must leave the run lengths adding up to length_.
 */
#include "platform/ui/attributed_string.h"

#include <algorithm>

#include "platform/foundation/text.h"

namespace platform {

TextParagraphStyle::TextParagraphStyle(const std::vector<ParagraphStyleSetting>& settings) {
    // A specifier given twice keeps its last value.
    for (const auto& s : settings) values_[s.specifier] = s.value;
}

double TextParagraphStyle::defaultValue(int specifier) {
    switch (specifier) {
        case kParagraphStyleAlignment: return kTextAlignmentNatural;
        case kParagraphStyleBaseWritingDirection: return -1;
        default: return 0;
    }
}

double TextParagraphStyle::value(int specifier) const {
    auto it = values_.find(specifier);
    return it == values_.end() ? defaultValue(specifier) : it->second;
}

AttributedString::AttributedString(std::string text, Attributes attributes)
    : text_(std::move(text)), length_(utf16Length(text_)) {
    // An empty text gets no run, so attributes given with it are dropped.
    if (length_ > 0) runs_.push_back({length_, std::move(attributes)});
}

TextRange AttributedString::clamp(TextRange r) const {
    size_t start = std::min(r.location, length_);
    // Measured against what is left after start, so a huge length cannot overflow: on 10 units,
    // {8, 5} becomes {8, 2} and {12, 3} becomes {10, 0}.
    size_t len = std::min(r.length, length_ - start);
    return {start, len};
}

const Attributes& AttributedString::attributesAtIndex(size_t index, TextRange* effectiveRange) const {
    static const Attributes& kNone = *new Attributes();  // never destroyed: text is drawn on other threads too
    size_t at = 0;
    for (const auto& run : runs_) {
        if (index < at + run.length) {
            if (effectiveRange) *effectiveRange = {at, run.length};
            return run.attributes;
        }
        at += run.length;
    }
    if (effectiveRange) *effectiveRange = {length_, 0};
    return kNone;
}

const AttributeValue* AttributedString::attributeAtIndex(const std::string& name, size_t index,
                                                         TextRange* effectiveRange,
                                                         std::optional<TextRange> limit) const {
    TextRange bound = limit ? clamp(*limit) : TextRange{0, length_};
    if (index >= length_) {
        if (effectiveRange) *effectiveRange = {length_, 0};
        return nullptr;
    }
    // Find the run and widen over neighbours holding the same value.
    size_t at = 0, i = 0;
    while (i < runs_.size() && index >= at + runs_[i].length) at += runs_[i++].length;
    auto valueOf = [&](size_t k) -> const AttributeValue* {
        auto it = runs_[k].attributes.find(name);
        return it == runs_[k].attributes.end() ? nullptr : &it->second;
    };
    // Two absent values are both null and count as equal, so a stretch without the attribute
    // widens too.
    auto same = [](const AttributeValue* a, const AttributeValue* b) { return a == b || (a && b && *a == *b); };
    const AttributeValue* v = valueOf(i);
    size_t start = at, end = at + runs_[i].length;
    for (size_t k = i; k > 0 && same(valueOf(k - 1), v); --k) start -= runs_[k - 1].length;
    for (size_t k = i + 1; k < runs_.size() && same(valueOf(k), v); ++k) end += runs_[k].length;
    if (effectiveRange) {
        // With runs of 3, 2 and 4 units, the first two sharing the value, index 4 widens from {3,
        // 2} to {0, 5}, and a limit of {1, 4} cuts that to {1, 4}. An index outside the limit may
        // leave nothing; it then gets one unit at itself.
        size_t s = std::max(start, bound.location), e = std::min(end, bound.location + bound.length);
        *effectiveRange = e > s ? TextRange{s, e - s} : TextRange{index, 1};
    }
    return v;
}

std::vector<std::pair<TextRange, Attributes>> AttributedString::runs() const {
    std::vector<std::pair<TextRange, Attributes>> out;
    size_t at = 0;
    for (const auto& r : runs_) {
        out.push_back({{at, r.length}, r.attributes});
        at += r.length;
    }
    return out;
}

AttributedString AttributedString::attributedSubstring(TextRange range) const {
    TextRange r = clamp(range);
    AttributedString out(utf16Substring(text_, r.location, r.length));
    // The constructor made one run without attributes; the overlapping parts of this string's runs
    // take its place.
    out.runs_.clear();
    size_t at = 0;
    for (const auto& run : runs_) {
        size_t s = std::max(at, r.location), e = std::min(at + run.length, r.location + r.length);
        if (e > s) out.runs_.push_back({e - s, run.attributes});
        at += run.length;
    }
    out.length_ = utf16Length(out.text_);
    out.merge();
    return out;
}

size_t AttributedString::split(size_t index) {
    size_t at = 0;
    for (size_t i = 0; i < runs_.size(); ++i) {
        if (index == at) return i;
        if (index < at + runs_[i].length) {
            // With runs of 5 and 3 units, index 7 cuts the second into 2 and 1 and returns 2;
            // index 5 is already a boundary and returns 1.
            Run tail{at + runs_[i].length - index, runs_[i].attributes};
            runs_[i].length = index - at;
            runs_.insert(runs_.begin() + static_cast<long>(i) + 1, std::move(tail));
            return i + 1;
        }
        at += runs_[i].length;
    }
    return runs_.size();
}

void AttributedString::merge() {
    std::vector<Run> out;
    for (auto& r : runs_) {
        // Dropped before comparing, so equal runs on both sides of an empty one still join.
        if (r.length == 0) continue;
        if (!out.empty() && out.back().attributes == r.attributes)
            out.back().length += r.length;
        else
            out.push_back(std::move(r));
    }
    runs_ = std::move(out);
}

template <class F>
void AttributedString::forRuns(TextRange range, F&& f) {
    TextRange r = clamp(range);
    if (r.length == 0) return;
    size_t first = split(r.location);
    // This cannot shift `first`: its index is larger, so a new run goes in after that one.
    size_t last = split(r.location + r.length);
    for (size_t i = first; i < last; ++i) f(runs_[i].attributes);
    merge();
}

void AttributedString::addAttribute(const std::string& name, const AttributeValue& value, TextRange range) {
    forRuns(range, [&](Attributes& a) { a[name] = value; });
}

void AttributedString::addAttributes(const Attributes& attributes, TextRange range) {
    forRuns(range, [&](Attributes& a) {
        for (const auto& [k, v] : attributes) a[k] = v;
    });
}

void AttributedString::removeAttribute(const std::string& name, TextRange range) {
    forRuns(range, [&](Attributes& a) { a.erase(name); });
}

void AttributedString::setAttributes(const Attributes& attributes, TextRange range) {
    forRuns(range, [&](Attributes& a) { a = attributes; });
}

void AttributedString::replaceCharacters(TextRange range, const std::string& text) {
    TextRange r = clamp(range);
    Attributes inherited;
    // Copied before any run is cut or erased. At the start it is the first character's attributes,
    // even when that character is being replaced.
    if (r.location > 0)
        inherited = attributesAtIndex(r.location - 1);
    else if (length_ > 0)
        inherited = attributesAtIndex(0);
    size_t first = split(r.location);
    size_t last = split(r.location + r.length);
    runs_.erase(runs_.begin() + static_cast<long>(first), runs_.begin() + static_cast<long>(last));
    std::string newText = utf16Prefix(text_, r.location) + text + utf16Suffix(text_, r.location + r.length);
    // Taken from the whole new text: 10 units with 3 replaced by 5 give 12 - 7 = 5. Zero, for a
    // plain deletion, makes an empty run that merge drops.
    size_t added = utf16Length(newText) - (length_ - r.length);
    runs_.insert(runs_.begin() + static_cast<long>(first), Run{added, std::move(inherited)});
    text_ = std::move(newText);
    length_ = utf16Length(text_);
    merge();
}

void AttributedString::appendString(const AttributedString& other) {
    text_ += other.text_;
    length_ += other.length_;
    runs_.insert(runs_.end(), other.runs_.begin(), other.runs_.end());
    // The last run here and the first of `other` may be equal.
    merge();
}

}  // namespace platform
