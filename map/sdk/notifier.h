#pragma once
// Where engine results meet the application's delegates. The notifier keeps
// the process-wide general, search and offline delegates (held weakly) and,
// for each result the engine message dispatch hands it, builds the result
// object from the search manager's stored record, chooses the error code and
// calls exactly one delegate method.
//
// Main thread only, but for the location notice, which may arrive on the
// timer thread and is passed on to no delegate.

#include <memory>

#include "map/sdk/map_services.h"

namespace mapsdk {

// Offline map states; nothing in the application sets one.
class DIZOfflineDelegate {
public:
    virtual ~DIZOfflineDelegate() = default;
    virtual void onGetOfflineMapState(int /*type*/, int /*state*/) {}
};

// Notifier types, chosen by the engine message dispatch.
enum : int {
    kNotifyNone = 0,
    kNotifyPoi = 1,
    kNotifyTransit = 2,
    kNotifyDriving = 3,
    kNotifyWalking = 4,
    kNotifyLocation = 5,
    kNotifyReverseGeocode = 6,
    kNotifyNetwork = 7,
    kNotifyGeocode = 10,
    kNotifyRouteAddr = 11,
    kNotifyOfflineTask = 12,
    kNotifyOfflineState = 13,
    kNotifyBusLine = 14,
    kNotifySuggestion = 15,
};

// Error codes handed to the delegates.
enum : int {
    kSearchOk = 0,
    kSearchNetworkError = 2,
    kSearchBadReply = 3,
    kSearchAmbiguousRoute = 4,
    kSearchNoResult = 100,
    kSearchBadHttpReply = 101,
    kSearchBadText = 102,
    kSearchNoRecord = 310,
};

class DIZNotifier {
public:
    DIZNotifier() = delete;

    // Clears the general and the search delegate (the offline one stays).
    static void initDelegate();
    static void setGeneralDelegate(std::weak_ptr<DIZGeneralDelegate> delegate);
    static void setSearchDelegate(std::weak_ptr<DIZSearchDelegate> delegate);
    static void setOfflineDelegate(std::weak_ptr<DIZOfflineDelegate> delegate);
    static std::shared_ptr<DIZSearchDelegate> searchDelegate();

    // Delivers one result: notifier type, error code, engine result type.
    static void msgProc(int type, int errorCode, int resultType);
};

}  // namespace mapsdk
