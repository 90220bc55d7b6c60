#pragma once

// The notification centre: broadcast of named notifications inside the process.
//
// Observers register for a name (empty: every name) and optionally for one
// sender object (nullptr: any sender). post() calls every matching observer
// synchronously on the posting thread, in the order they were added, and
// returns when all have run.
//
// Lifetime: an observer registered with an owner (a std::weak_ptr) is held
// weakly. It is never called once its owner is gone, and the owner is kept
// alive while its callback runs. Every registration returns a token for
// removal; removeObserver(owner) drops all of an owner's registrations.
//
// Threads: add, remove and post may be called from any thread and from inside
// a callback. An observer added during a delivery does not receive that
// notification; one removed during a delivery is not called after the
// removal returns (a call already running on another thread may finish).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/foundation/value.h"

namespace platform {

struct Notification {
    std::string name;
    // The sender, compared by address only; never dereferenced here.
    const void* object = nullptr;
    // Free data of the poster (null when there is none).
    Value userInfo;
};

// Identifies one registration; 0 is never a valid token.
struct ObserverToken {
    std::uint64_t id = 0;
    explicit operator bool() const { return id != 0; }
    friend bool operator==(ObserverToken, ObserverToken) = default;
};

class NotificationCenter {
public:
    using Callback = std::function<void(const Notification&)>;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The process-wide centre.
    static NotificationCenter& defaultCenter();

    // Registers a callback that lives until removed (block-style observers).
    ObserverToken addObserver(std::string name, const void* object, Callback callback);
    // Registers a callback owned by `owner`: never called after the owner is
    // destroyed (the registration is dropped then).
    ObserverToken addObserver(std::weak_ptr<const void> owner, std::string name, const void* object, Callback callback);
    // Convenience: the callback receives the owner itself.
    template <class T>
    ObserverToken addObserver(const std::shared_ptr<T>& owner, std::string name, const void* object,
                              std::type_identity_t<std::function<void(T&, const Notification&)>> callback) {
        std::weak_ptr<T> weak = owner;
        return addObserver(std::weak_ptr<const void>(owner), std::move(name), object,
                           [weak, callback = std::move(callback)](const Notification& n) {
                               if (auto self = weak.lock()) callback(*self, n);
                           });
    }

    void removeObserver(ObserverToken token);
    // All registrations of the owner (compared by address).
    void removeObserver(const void* owner);
    // The owner's registrations for this name (empty: any) and sender
    // (nullptr: any).
    void removeObserver(const void* owner, std::string_view name, const void* object);

    void post(const Notification& notification);
    void post(std::string name, const void* object = nullptr, Value userInfo = Value());

    // Live registrations (owners already gone are not counted).
    std::size_t observerCount() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace platform
