/*
 * Turns a result notice (notifier type, error code, engine result type) into a call on a weakly
 * held delegate. msgProc routes the notice. For a search it first asks the delegate, through the
 * callback CallbackOf names, whether it wants the answer, and then a Deliver function either
 * forwards the error without a result or fetches the record, converts it and picks the code.
 * Route-address notices skip that question at first, because the method to call is known only once
 * the record is read. Delegates are locked anew for each notice, so a notice for one that has gone
 * is dropped.
 */
#include "map/sdk/notifier.h"

#include <string>

#include "map/engine/core/control/engine_root.h"
#include "map/engine/search/other_records.h"
#include "map/engine/search/place_records.h"
#include "map/engine/search/route_records.h"
#include "map/engine/search/search_man.h"
#include "map/sdk/result_conversion.h"
#include "platform/foundation/log.h"
#include "platform/foundation/main_thread_check.h"

using namespace mapengine;

namespace mapsdk {

namespace {

// Process-wide, main thread only.
std::weak_ptr<DIZGeneralDelegate> g_general;
std::weak_ptr<DIZSearchDelegate> g_search;
std::weak_ptr<DIZOfflineDelegate> g_offline;

// Gives null when the engine root, its search manager or the stored result is absent, so callers
// hand the pointer straight to a converter and leave the null check to it. The pointer carries no
// type: the result type asked for must belong to the record struct the caller casts to.
const void* Record(int resultType) {
    CEngineRoot* root = GetEngineRoot();
    CSearchMan* man = root == nullptr ? nullptr : root->m_pSearchMan;
    return man == nullptr ? nullptr : man->GetResult(resultType);
}

// Forward and reverse geocoding share the address callback through the default. A new search type
// let through msgProc needs its own case here, or it would be gated by AddrResult.
DIZSearchCallback CallbackOf(int type) {
    switch (type) {
        case kNotifyPoi: return DIZSearchCallback::PoiResult;
        case kNotifyTransit: return DIZSearchCallback::TransitRouteResult;
        case kNotifyDriving: return DIZSearchCallback::DrivingRouteResult;
        case kNotifyWalking: return DIZSearchCallback::WalkingRouteResult;
        case kNotifyBusLine: return DIZSearchCallback::BusDetailResult;
        case kNotifySuggestion: return DIZSearchCallback::SuggestionResult;
        default: return DIZSearchCallback::AddrResult;
    }
}

void DeliverPoi(DIZSearchDelegate& d, int errorCode, int resultType) {
    if (errorCode != 0) {
        // On an error the result type is given as 0; the other paths pass the real one.
        d.onGetPoiResult(nullptr, 0, errorCode);
        return;
    }
    auto list = std::make_shared<DIZPoiResultList>();
    // False means there was no record at all. A record that was read but held nothing leaves the
    // list empty, so a missing record reports 310 and a multiple search whose groups are all empty
    // reports 100.
    if (!getPoiResult(*list, Record(resultType), resultType)) {
        d.onGetPoiResult(nullptr, resultType, kSearchNoRecord);
    } else if (list->empty()) {
        d.onGetPoiResult(nullptr, resultType, kSearchNoResult);
    } else {
        d.onGetPoiResult(list, resultType, kSearchOk);
    }
}

void DeliverAddress(DIZSearchDelegate& d, int type, int errorCode, int resultType) {
    if (errorCode != 0) {
        d.onGetAddrResult(DIZAddrInfo{}, errorCode);
        return;
    }
    DIZAddrInfo info;
    const void* record = Record(resultType);
    // The two geocode kinds are stored as different structs, so the notifier type must decide the
    // cast; the wrong one would read the fields at the wrong places.
    const bool converted = type == kNotifyReverseGeocode
                               ? getAddrInfo(info, static_cast<const tag_PoiListRst*>(record))
                               : getGeocodeInfo(info, static_cast<const tag_GeocodeRst*>(record));
    if (!converted) {
        // A fresh value is sent rather than info, so the delegate gets no partly filled fields
        // with a failure code.
        d.onGetAddrResult(DIZAddrInfo{}, kSearchNoRecord);
    } else if (type == kNotifyReverseGeocode && info.strAddr.empty()) {
        // Only a reverse geocode needs address text to count as found. A forward one is delivered
        // as kSearchOk even with empty text, since its coordinate has been filled in.
        d.onGetAddrResult(DIZAddrInfo{}, kSearchNoResult);
    } else {
        d.onGetAddrResult(info, kSearchOk);
    }
}

void DeliverSuggestion(DIZSearchDelegate& d, int errorCode, int resultType) {
    if (errorCode != 0) {
        d.onGetSuggestionResult(nullptr, errorCode);
        return;
    }
    auto result = std::make_shared<DIZSuggestionResult>();
    getSuggestionResult(*result, static_cast<const tag_SuggestionResult*>(Record(resultType)));
    // The converter returns no status. It leaves keyList unset both for a null record and for one
    // without keys, so both cases end as kSearchNoResult, not kSearchNoRecord.
    if (!result->keyList) {
        d.onGetSuggestionResult(nullptr, kSearchNoResult);
    } else {
        d.onGetSuggestionResult(result, kSearchOk);
    }
}

void DeliverPlan(DIZSearchDelegate& d, int type, const std::shared_ptr<DIZPlanResult>& plan, int code) {
    switch (type) {
        case kNotifyTransit: d.onGetTransitRouteResult(plan, code); break;
        case kNotifyDriving: d.onGetDrivingRouteResult(plan, code); break;
        // Walking is the one route type left for the default, as msgProc sends only the three
        // route types this way.
        default: d.onGetWalkingRouteResult(plan, code); break;
    }
}

void DeliverRoute(DIZSearchDelegate& d, int type, int errorCode, int resultType) {
    if (errorCode != 0) {
        DeliverPlan(d, type, nullptr, errorCode);
        return;
    }
    auto plan = std::make_shared<DIZPlanResult>();
    const void* record = Record(resultType);
    // Driving and walking share one record struct and converter; transit has its own.
    const bool converted = type == kNotifyTransit
                               ? getTransitRouteResult(*plan, static_cast<const tag_BusRouteRst*>(record))
                               : getRouteResult(*plan, static_cast<const tag_CarRouteRst*>(record));
    if (converted) {
        DeliverPlan(d, type, plan, kSearchOk);
    } else {
        DeliverPlan(d, type, nullptr, kSearchNoRecord);
    }
}

void DeliverBusLine(DIZSearchDelegate& d, int errorCode, int resultType) {
    if (errorCode != 0) {
        d.onGetBusDetailResult(nullptr, errorCode);
        return;
    }
    auto result = std::make_shared<DIZBusLineResult>();
    getBusLineResult(*result, static_cast<const tag_BusLineRst*>(Record(resultType)));
    // The bus name alone decides whether the line counts as found, whatever other fields were
    // filled.
    if (!result->mBusName) {
        d.onGetBusDetailResult(nullptr, kSearchNoResult);
    } else {
        d.onGetBusDetailResult(result, kSearchOk);
    }
}

void DeliverRouteAddr(DIZSearchDelegate& d, int resultType) {
    auto addr = std::make_shared<DIZRouteAddrResult>();
    // The kind comes from the record and is not a notifier type: 0 is driving, 1 transit and 2
    // walking. A null record gives -1, which matches no branch, so the delegate then hears
    // nothing.
    const int kind = getRouteAddrResult(*addr, static_cast<const tag_RPAddrRst*>(Record(resultType)));
    auto plan = std::make_shared<DIZPlanResult>();
    plan->routeAddrResult = addr;
    // The respondsTo check is made in each branch because msgProc could not make it before the
    // kind was known.
    if (kind == 0 && d.respondsTo(DIZSearchCallback::DrivingRouteResult)) {
        d.onGetDrivingRouteResult(plan, kSearchAmbiguousRoute);
    } else if (kind == 2 && d.respondsTo(DIZSearchCallback::WalkingRouteResult)) {
        d.onGetWalkingRouteResult(plan, kSearchAmbiguousRoute);
    } else if (kind == 1 && d.respondsTo(DIZSearchCallback::TransitRouteResult)) {
        // Transit needs places for both ends. If the start has places but the end has only cities,
        // endPoiList is unset and the answer is kSearchNoResult. Driving and walking pass the plan
        // on whichever lists are set.
        if (!addr->startPoiList || !addr->endPoiList) {
            d.onGetTransitRouteResult(nullptr, kSearchNoResult);
        } else {
            d.onGetTransitRouteResult(plan, kSearchAmbiguousRoute);
        }
    }
}

}  // namespace

// Search results that arrive after this are dropped until setSearchDelegate is called again.
void DIZNotifier::initDelegate() {
    CORVANE_ASSERT_MAIN_THREAD();
    g_general.reset();
    g_search.reset();
}

void DIZNotifier::setGeneralDelegate(std::weak_ptr<DIZGeneralDelegate> delegate) {
    CORVANE_ASSERT_MAIN_THREAD();
    g_general = std::move(delegate);
}

void DIZNotifier::setSearchDelegate(std::weak_ptr<DIZSearchDelegate> delegate) {
    CORVANE_ASSERT_MAIN_THREAD();
    g_search = std::move(delegate);
}

void DIZNotifier::setOfflineDelegate(std::weak_ptr<DIZOfflineDelegate> delegate) {
    CORVANE_ASSERT_MAIN_THREAD();
    g_offline = std::move(delegate);
}

std::shared_ptr<DIZSearchDelegate> DIZNotifier::searchDelegate() { return g_search.lock(); }

void DIZNotifier::msgProc(int type, int errorCode, int resultType) {
    // The location notice alone may come from the timer thread (the location
    // control sends it from its tick); it reaches no delegate here.
    if (type != kNotifyLocation) CORVANE_ASSERT_MAIN_THREAD();
    switch (type) {
        case kNotifyNetwork:
            // For this type errorCode carries the network state, not a failure.
            if (auto general = g_general.lock()) general->onGetNetworkState(errorCode);
            return;
        case kNotifyOfflineState: {
            auto offline = g_offline.lock();
            // Here errorCode is the offline state type and resultType its state. Types 2, 3, 5 and
            // 6 pass both on, so 5 with 9 arrives as (5, 9); type 4 drops the state, so 4 with 9
            // arrives as (4, 0). Other values, such as 1, are ignored.
            if (!offline || errorCode > 6) return;
            if (errorCode == 2 || errorCode == 3 || errorCode == 5 || errorCode == 6)
                offline->onGetOfflineMapState(errorCode, resultType);
            else if (errorCode == 4)
                offline->onGetOfflineMapState(4, 0);
            return;
        }
        case kNotifyRouteAddr:
            if (auto d = g_search.lock()) DeliverRouteAddr(*d, resultType);
            return;
        case kNotifyPoi:
        case kNotifyTransit:
        case kNotifyDriving:
        case kNotifyWalking:
        case kNotifyReverseGeocode:
        case kNotifyGeocode:
        case kNotifyBusLine:
        // Only these types go on to the gate below, and each must be handled by both CallbackOf
        // and the second switch.
        case kNotifySuggestion: break;
        default: return;
    }
    // Console lines go to the device log: standard output carries the screens.
    if (type == kNotifyBusLine) platform::logDebug(std::to_string(resultType));
    // This shared pointer lasts to the end of the function, so the delegate outlives its own
    // callback even if that callback releases the last other owner.
    auto d = g_search.lock();
    // Asking before delivery saves converting a record no one takes. It also means that a delegate
    // without the method is not told of errors.
    if (d && d->respondsTo(CallbackOf(type))) {
        switch (type) {
            case kNotifyPoi: DeliverPoi(*d, errorCode, resultType); break;
            case kNotifyReverseGeocode:
            case kNotifyGeocode: DeliverAddress(*d, type, errorCode, resultType); break;
            case kNotifySuggestion: DeliverSuggestion(*d, errorCode, resultType); break;
            case kNotifyBusLine: DeliverBusLine(*d, errorCode, resultType); break;
            default: DeliverRoute(*d, type, errorCode, resultType); break;
        }
    }
    if (type == kNotifyBusLine) platform::logDebug("busline callback");
}

}  // namespace mapsdk
