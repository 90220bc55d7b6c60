#pragma once

// The device-location side that the engine root, the map control and the
// location layer talk to. Only the calls they make are here: the location
// work itself (providers, the 1000 ms timer, the fix cache, network location)
// belongs to the location control proper and is not part of this file yet;
// until then a location control keeps the record it was given and ignores
// its messages. Main thread, except OnMessage for timer 1000 (timer thread).

#include <atomic>

namespace mapengine {

// The device's current location as the location layer copies it (76 bytes).
struct tagLocationRecord {
    int mode = 0;
    int state = 0;  // 3 while a current GPS fix is held, 2 when the GPS has none
    int x = 0;
    int y = 0;
    int accuracy = 0;
    int direction = 0;
    int speed = 0;
    int reserved[12] = {};
};
static_assert(sizeof(tagLocationRecord) == 76);

class CMapControl;

class CLocationControl {
public:
    CLocationControl() = default;
    virtual ~CLocationControl() = default;
    CLocationControl(const CLocationControl&) = delete;
    CLocationControl& operator=(const CLocationControl&) = delete;

    // Engine messages for the location (timer 1000, client types 2 and 5, 1100).
    virtual int OnMessage(unsigned msg, int wParam, int lParam) {
        (void)msg;
        (void)wParam;
        (void)lParam;
        m_nMessages.fetch_add(1);
        return 0;
    }
    virtual void Stop() { m_nStops.fetch_add(1); }
    // Forgets the location state (the engine root's Start).
    virtual void ResetLocState() { m_record.state = 0; }
    virtual void GetLocation(tagLocationRecord& out) const { out = m_record; }
    void SetLocation(const tagLocationRecord& record) { m_record = record; }
    void SetMapControl(CMapControl* control) { m_pMapControl = control; }

    int Messages() const { return m_nMessages.load(); }
    int Stops() const { return m_nStops.load(); }

private:
    tagLocationRecord m_record;
    CMapControl* m_pMapControl = nullptr;
    std::atomic<int> m_nMessages{0};
    std::atomic<int> m_nStops{0};
};

}  // namespace mapengine
