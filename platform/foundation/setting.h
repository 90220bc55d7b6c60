#pragma once
// The settings of the environment that the README names (CORVANE_...), read
// one way by every part that takes one: an empty value means what no value
// means, so `CORVANE_NETWORK=` is the machine's own routes as an unset one
// is, and nothing is refused for being empty. A refusal quotes the value as
// given (quotedText), so a value with a line end or bytes that are not UTF-8
// still makes one line that the terminal shows as it is.

#include <optional>
#include <string>

namespace platform {

// The value of the setting `name`, or nothing when it is unset or empty.
std::optional<std::string> setting(const char* name);

}  // namespace platform
