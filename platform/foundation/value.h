#pragma once

namespace platform {
class Value;
}
