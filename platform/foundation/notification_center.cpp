/*
 * Keeps registrations in the order they were added, under one mutex, and delivers by copying the
 * matching ones out and calling them with the mutex released. That lets callbacks add, remove and
 * post. Registrations are shared pointers, so one removed during a delivery stays valid for the
 * loop holding it, and its `removed` flag tells that loop to skip it. Entries whose owner has died
 * are swept out by the next add or post.
 */
#include "platform/foundation/notification_center.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace platform {

namespace {

struct Registration {
    std::uint64_t id = 0;
    std::string name;
    const void* object = nullptr;
    bool owned = false;
    std::weak_ptr<const void> owner;
    // Kept apart from `owner` because an expired weak_ptr no longer gives an address to compare
    // with.
    const void* ownerAddress = nullptr;
    std::shared_ptr<NotificationCenter::Callback> callback;
    // Set under the centre's mutex but read by post() without it, hence atomic.
    std::atomic<bool> removed{false};

    bool ownerGone() const { return owned && owner.expired(); }
    // A filter left empty accepts everything: name "" with a null object matches each
    // notification, while a non-null object rejects one posted without a sender.
    bool matches(const Notification& n) const {
        return (name.empty() || name == n.name) && (object == nullptr || object == n.object);
    }
};

}  // namespace

struct NotificationCenter::State {
    mutable std::mutex mutex;
    // Starts at 1 because a token of 0 means no registration.
    std::uint64_t nextId = 1;
    std::vector<std::shared_ptr<Registration>> registrations;

    // Caller holds `mutex`. Removed entries go to `out` so their callbacks are
    // destroyed after the lock is released (a callback may own objects whose
    // destructors use the centre).
    template <class Pred>
    void removeIf(Pred pred, std::vector<std::shared_ptr<Registration>>& out) {
        // Erasing in place keeps the remaining entries in order, which is the order of delivery.
        for (auto it = registrations.begin(); it != registrations.end();) {
            if (pred(**it)) {
                (*it)->removed.store(true);
                out.push_back(std::move(*it));
                it = registrations.erase(it);
            } else {
                ++it;
            }
        }
    }

    ObserverToken add(std::shared_ptr<Registration> r) {
        std::vector<std::shared_ptr<Registration>> dropped;
        ObserverToken token;
        {
            std::lock_guard<std::mutex> g(mutex);
            // Sweeping here keeps dead entries from piling up when nothing is posted.
            removeIf([](const Registration& x) { return x.ownerGone(); }, dropped);
            r->id = nextId++;
            token.id = r->id;
            registrations.push_back(std::move(r));
        }
        return token;
    }
};

NotificationCenter::NotificationCenter() : s_(std::make_unique<State>()) {}

// Defined here, where State is complete, because the unique_ptr needs the full type to delete it.
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed: observers may post or remove themselves during exit.
    static NotificationCenter* center = new NotificationCenter();
    return *center;
}

ObserverToken NotificationCenter::addObserver(std::string name, const void* object, Callback callback) {
    if (!callback) return {};
    auto r = std::make_shared<Registration>();
    r->name = std::move(name);
    r->object = object;
    r->callback = std::make_shared<Callback>(std::move(callback));
    return s_->add(std::move(r));
}

ObserverToken NotificationCenter::addObserver(std::weak_ptr<const void> owner, std::string name, const void* object,
                                              Callback callback) {
    if (!callback) return {};
    // Holds the owner long enough to read its address, the same one removeObserver(owner) must be
    // given.
    auto alive = owner.lock();
    if (!alive) return {};  // an owner that is already gone would never be called
    auto r = std::make_shared<Registration>();
    r->name = std::move(name);
    r->object = object;
    r->owned = true;
    r->owner = std::move(owner);
    r->ownerAddress = alive.get();
    r->callback = std::make_shared<Callback>(std::move(callback));
    // If this was the last reference, the owner dies here, before add() takes the lock.
    alive.reset();
    return s_->add(std::move(r));
}

void NotificationCenter::removeObserver(ObserverToken token) {
    if (!token) return;
    std::vector<std::shared_ptr<Registration>> dropped;
    // Declared after `dropped`, so the lock is released first and the callbacks are destroyed
    // without it.
    std::lock_guard<std::mutex> g(s_->mutex);
    s_->removeIf([&](const Registration& r) { return r.id == token.id; }, dropped);
}

void NotificationCenter::removeObserver(const void* owner) {
    if (!owner) return;
    std::vector<std::shared_ptr<Registration>> dropped;
    {
        std::lock_guard<std::mutex> g(s_->mutex);
        s_->removeIf([&](const Registration& r) { return r.owned && r.ownerAddress == owner; }, dropped);
    }
}

void NotificationCenter::removeObserver(const void* owner, std::string_view name, const void* object) {
    if (!owner) return;
    std::vector<std::shared_ptr<Registration>> dropped;
    {
        std::lock_guard<std::mutex> g(s_->mutex);
        s_->removeIf(
            [&](const Registration& r) {
                return r.owned && r.ownerAddress == owner && (name.empty() || r.name == name) &&
                       (object == nullptr || r.object == object);
            },
            dropped);
    }
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::shared_ptr<Registration>> targets;
    std::vector<std::shared_ptr<Registration>> dropped;
    {
        std::lock_guard<std::mutex> g(s_->mutex);
        s_->removeIf([](const Registration& r) { return r.ownerGone(); }, dropped);
        // The targets are fixed here, so an observer added by a callback waits for the next post.
        for (const auto& r : s_->registrations) {
            if (r->matches(notification)) targets.push_back(r);
        }
    }
    // Destroys the dead owners' callbacks before any delivery, with the lock already released.
    dropped.clear();
    for (const auto& r : targets) {
        // Checked per observer: an earlier observer may have removed this one.
        if (r->removed.load()) continue;
        std::shared_ptr<const void> keepOwner;
        if (r->owned) {
            // Held until the end of this turn of the loop; if it has become the last reference by
            // then, the owner is destroyed on the posting thread.
            keepOwner = r->owner.lock();
            if (!keepOwner) continue;
        }
        (*r->callback)(notification);
    }
}

void NotificationCenter::post(std::string name, const void* object, Value userInfo) {
    Notification n;
    n.name = std::move(name);
    n.object = object;
    n.userInfo = std::move(userInfo);
    post(n);
}

// Dead entries are skipped, not removed.
std::size_t NotificationCenter::observerCount() const {
    std::lock_guard<std::mutex> g(s_->mutex);
    return static_cast<std::size_t>(
        std::count_if(s_->registrations.begin(), s_->registrations.end(),
                      [](const std::shared_ptr<Registration>& r) { return !r->ownerGone(); }));
}

}  // namespace platform
