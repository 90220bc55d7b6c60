#pragma once
// What text fields and text views share: ranges in UTF-16 units and the
// keyboard-facing traits.

#include <cstddef>
#include <string>

namespace platform {

// A range of UTF-16 units, as the delegates see it.
struct TextRange {
    size_t location = 0;
    size_t length = 0;
    bool operator==(const TextRange&) const = default;
};

enum class KeyboardType {
    Default,
    ASCIICapable,
    NumbersAndPunctuation,
    URL,
    NumberPad,
    PhonePad,
    NamePhonePad,
    EmailAddress
};
enum class ReturnKeyType { Default, Go, Google, Join, Next, Route, Search, Send, Yahoo, Done, EmergencyCall };
enum class AutocapitalizationType { None, Words, Sentences, AllCharacters };
enum class AutocorrectionType { Default, No, Yes };

// `text` with the units of `range` replaced by `replacement`; the range is
// clamped to the text and never splits a character.
std::string replaceUtf16Range(const std::string& text, TextRange range, const std::string& replacement);
// The same edit made in `text` itself, whose length in UTF-16 units `units`
// holds (and is kept holding); returns the caret after the replacement. At
// the end of the text it costs only what the replacement costs, so typing a
// long text stays linear in its length.
size_t replaceUtf16RangeInPlace(std::string& text, size_t& units, TextRange range, const std::string& replacement);
// The range to delete for one backspace at the caret (a whole character).
TextRange backspaceRange(const std::string& text, TextRange selection);

// The text-change notifications of the phone, posted with the input as object.
inline constexpr const char* kTextFieldTextDidBeginEditingNotification = "UITextFieldTextDidBeginEditingNotification";
inline constexpr const char* kTextFieldTextDidChangeNotification = "UITextFieldTextDidChangeNotification";
inline constexpr const char* kTextFieldTextDidEndEditingNotification = "UITextFieldTextDidEndEditingNotification";
inline constexpr const char* kTextViewTextDidBeginEditingNotification = "UITextViewTextDidBeginEditingNotification";
inline constexpr const char* kTextViewTextDidChangeNotification = "UITextViewTextDidChangeNotification";
inline constexpr const char* kTextViewTextDidEndEditingNotification = "UITextViewTextDidEndEditingNotification";

}  // namespace platform
