#include "map/engine/runtime/vfile.h"
#include "platform/foundation/device.h"

namespace mapengine {

void GetDeviceId(CVString& out) {
    // The identifier is kept in the application home; it is ASCII.
    out = platform::Device::identifier().c_str();
}

}  // namespace mapengine
