#pragma once

// The phrase tables of route key points and links, as GBK texts; an index
// outside a table gives an empty text.

#include <string>

namespace mapengine {

std::string ActionPhrase(int action, bool walking);
std::string TurnPhrase(int turn);
std::string RoadTypePhrase(int roadType);

}  // namespace mapengine
