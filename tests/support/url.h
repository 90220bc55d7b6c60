#pragma once
// An address the test wrote itself (a fake's, a literal), as the URL the
// request layers take: one that does not parse is the test's own mistake.

#include <string>

#include "platform/foundation/url.h"

namespace testsupport {

inline platform::URL u(const std::string& address) { return *platform::URL::parse(address); }

}  // namespace testsupport
