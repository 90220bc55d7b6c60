/*
 * Brings engine messages onto the main run loop and gives them their effect there. A posted
 * notification queues dispatchMessage, which has the engine's queue hand a message to its handler;
 * for the user-interface queue that is OnEngineUIMessage, which draws, steps the map control or
 * reports to DIZNotifier. Search results pass through NotifySearchResult, which translates their
 * codes first. The queued blocks and the timer hold the dispatcher weakly, so they do nothing once
 * it is gone. Engine objects are looked up anew at each use, because the engine can be destroyed
 * while the dispatcher lives on.
 */
#include "map/sdk/engine_msg_dispatcher.h"

#include <chrono>

#include "map/engine/core/control/engine_root.h"
#include "map/engine/core/control/map_control.h"
#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/graphics/vdc.h"
#include "map/engine/runtime/msg_queue.h"
#include "map/engine/search/search_types.h"
#include "map/sdk/map_view.h"
#include "map/sdk/notifier.h"
#include "platform/foundation/no_destructor.h"
#include "platform/ui/application.h"

using namespace mapengine;

namespace mapsdk {

namespace {

// Its observer runs on the engine's threads (the posters), which may run on
// while the process exits: never destroyed.
std::shared_ptr<EngineMsgDispatcher>& Instance() {
    static platform::NoDestructor<std::shared_ptr<EngineMsgDispatcher>> instance;
    return *instance;
}

// Null when there is no engine root or the root has no map window, so callers test the result
// before using it.
CMapWnd* MapWindow() {
    CEngineRoot* root = GetEngineRoot();
    return root == nullptr ? nullptr : root->m_pMapWnd;
}

}  // namespace

std::shared_ptr<EngineMsgDispatcher> EngineMsgDispatcher::getInstance() {
    auto& instance = Instance();
    if (!instance) {
        instance = std::make_shared<EngineMsgDispatcher>(Passkey{});
        // Registration and the timer are set up here and not in the constructor because both call
        // weak_from_this, which is empty until a shared_ptr owns the object.
        instance->registerNotification();
        instance->createNetStatusMonitorTimer();
    }
    return instance;
}

// If a callback holds a locked pointer at this moment, the destructor waits until that callback
// lets go. A later getInstance builds a new dispatcher.
void EngineMsgDispatcher::releaseInstance() { Instance().reset(); }

EngineMsgDispatcher::~EngineMsgDispatcher() {
    // This point can be reached only because the observer and timer blocks capture weak pointers;
    // a strong capture would keep the dispatcher alive through its own registrations.
    unRegisterNotification();
    if (timer_) timer_->invalidate();
}

void EngineMsgDispatcher::registerNotification() {
    std::weak_ptr<EngineMsgDispatcher> weak = weak_from_this();
    // Runs on the posting thread (an engine thread or the main thread): it
    // only queues the dispatch, so no poster ever waits for the main thread.
    observer_ = platform::NotificationCenter::defaultCenter().addObserver(kNotificationEngineMessage, nullptr,
                                                                          [weak](const platform::Notification&) {
                                                                              // Queued even when posted on the main
                                                                              // thread, so a handler that posts never
                                                                              // runs the next message inside itself.
                                                                              platform::RunLoop::main().perform([weak] {
                                                                                  // The pointer is locked when the block runs, not
                                                                                  // when it is queued, so a dispatch still waiting
                                                                                  // when the dispatcher is released is dropped.
                                                                                  if (auto self = weak.lock())
                                                                                      self->dispatchMessage();
                                                                              });
                                                                          });
}

void EngineMsgDispatcher::unRegisterNotification() {
    platform::NotificationCenter::defaultCenter().removeObserver(observer_);
}

void EngineMsgDispatcher::createNetStatusMonitorTimer() {
    std::weak_ptr<EngineMsgDispatcher> weak = weak_from_this();
    timer_ = platform::Timer::scheduled(std::chrono::seconds(1), true, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->onNetStatusMonitorTimer();
    });
}

void EngineMsgDispatcher::dispatchMessage() {
    CVMainGlobalMan* man = GetMainGlobalMan();
    // Dispatches queued before DestroyMapEngine can run after it; they find no global manager and
    // end here.
    if (man == nullptr || man->m_pMsgQueue == nullptr) return;
    man->m_pMsgQueue->DispatchMessage();
}

void EngineMsgDispatcher::moveSmooth() {
    if (CMapWnd* wnd = MapWindow()) wnd->Control().MoveSmoothStep();
}

void EngineMsgDispatcher::onNetStatusMonitorTimer() {
    CVMainGlobalMan* man = GetMainGlobalMan();
    if (man == nullptr || man->m_pHttpClientRegistry == nullptr) return;
    platform::Application::shared().setNetworkActivityIndicatorVisible(man->m_pHttpClientRegistry->IsAnyBusy());
}

// Folds the engine's result types into the notifier's coarser ones. The original resultType goes
// along as the last argument, so SRT_POI_CENTER and SRT_POI_MULTI, both sent as kNotifyPoi, can
// still be told apart. Types not listed go out as kNotifyNone.
int NotifySearchResult(int resultType, int errorKind) {
    int type = kNotifyNone;
    switch (resultType) {
        case -1: type = kNotifyNetwork; break;
        case SRT_CITY_LIST:
        case SRT_POI_IN_CITY:
        case SRT_POI_CENTER:
        case SRT_POI_IN_BOUNDS:
        case SRT_POI_MULTI: type = kNotifyPoi; break;
        case SRT_TRANSIT: type = kNotifyTransit; break;
        case SRT_DRIVING: type = kNotifyDriving; break;
        case SRT_WALKING: type = kNotifyWalking; break;
        case SRT_REVERSE_GEOCODE: type = kNotifyReverseGeocode; break;
        case SRT_GEOCODE: type = kNotifyGeocode; break;
        case SRT_ROUTE_ADDR: type = kNotifyRouteAddr; break;
        case SRT_OFFLINE_TASK: type = kNotifyOfflineTask; break;
        case SRT_BUS_LINE: type = kNotifyBusLine; break;
        case SRT_SUGGESTION: type = kNotifySuggestion; break;
        default: break;
    }
    // Empty answers and the service's own failures are one code for the caller.
    const int error = errorKind >= 11 && errorKind <= 14 ? kSearchNoResult : errorKind;
    // Kinds 11 to 14 have become kSearchNoResult by now; other values, such as 10 or 15, go out
    // unchanged.
    DIZNotifier::msgProc(type, error, resultType);
    return 1;
}

// Cases that return directly have done all their work or sent their own notification. Those that
// break (redraw, animation end, unknown messages) go on to the kNotifyNone notification at the
// end.
int OnEngineUIMessage(void*, unsigned int msg, int wParam, int lParam) {
    switch (msg) {
        case EMSG_REDRAW: {
            CVMainGlobalMan* man = GetMainGlobalMan();
            CMapWnd* wnd = MapWindow();
            // The map window and the drawing surface are separate objects with separate lifetimes,
            // the surface being made by the first map view, so a redraw can arrive while either is
            // absent and is then skipped.
            if (man != nullptr && man->m_pWnd != nullptr && wnd != nullptr) {
                DrawEngineFrame(wnd, man->m_pWnd);
                man->m_pWnd->Invalidate();
            }
            break;
        }
        case EMSG_SEARCH_RESULT: NotifySearchResult(wParam, lParam); return 0;
        // Location messages carry only a flag: a nonzero lParam is reported as 200, zero as 0.
        case EMSG_LOCATION_UPDATE: DIZNotifier::msgProc(kNotifyLocation, lParam != 0 ? 200 : 0, 0); return 0;
        case EMSG_SLIDE_STEP:
            if (CMapWnd* wnd = MapWindow()) wnd->Control().SlideStep();
            return 0;
        case EMSG_ANIM_STEP: {
            platform::NotificationCenter::defaultCenter().post(kNotificationEngineAnimationBegin);
            // The move step is put off by 10 ms instead of being run here, so the run loop gets a
            // turn between steps. The begin notification above is posted for each step message,
            // not once per animation. Only a weak pointer travels with the delayed call, so a
            // dispatcher released in the meantime is not revived.
            std::weak_ptr<EngineMsgDispatcher> weak = EngineMsgDispatcher::getInstance();
            platform::RunLoop::main().performAfterDelay(std::weak_ptr<const void>(weak.lock()), "moveSmooth",
                                                        std::chrono::milliseconds(10), [weak] {
                                                            if (auto self = weak.lock()) self->moveSmooth();
                                                        });
            return 0;
        }
        case EMSG_TRACK_STEP:
            if (CMapWnd* wnd = MapWindow()) wnd->Control().TrackStep(wParam, lParam);
            return 0;
        case EMSG_ANIM_END: platform::NotificationCenter::defaultCenter().post(kNotificationEngineAnimationEnd); break;
        case EMSG_OFFLINE_STATE: DIZNotifier::msgProc(kNotifyOfflineState, wParam, lParam); return 0;
        default: break;
    }
    DIZNotifier::msgProc(kNotifyNone, 0, 0);
    return 0;
}

}  // namespace mapsdk
