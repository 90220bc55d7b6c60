// Starts that hand their function a pointer as an argument.

#include "map/engine/runtime/vmutex.h"
#include "speech/vsc/port/isp_thread.h"

namespace {

void* proc(void*) { return nullptr; }

class Import {
public:
    int Start() {
        if (!m_thread.CreateThread(proc, this, 0, "import")) return 0;  // flagged
        if (!m_thread.CreateThread(proc, nullptr, 0, "none")) return 0;
        return 1;
    }

private:
    mapengine::CVThread m_thread;
};

struct recognizer {
    ispthread* encoder = nullptr;
    ispthread* idle = nullptr;
};

int begin(recognizer* rec) {
    rec->encoder = ispthread_create(proc, rec);  // flagged
    rec->idle = ispthread_create(proc, NULL);
    return 0;
}

}  // namespace
