/*
 * Keeps a list of credential items in memory and writes the whole list to one file after each
 * change. Every public operation on items takes the mutex, gives way to an injected failure, loads
 * the file if that has not happened yet, and then searches the list. The changing ones copy the
 * list first, alter it and hand the copy to saveLocked, which puts it back when the write fails.
 * The helpers ending in Locked rely on their caller to hold the mutex.
 */
#include "platform/foundation/credential_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/foundation/files.h"
#include "platform/foundation/log.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/value_file.h"

namespace platform {
namespace {

constexpr std::string_view kMagic = "CORVANE-CREDENTIALS";
constexpr const char* kFolder = "Library/Credentials";
constexpr const char* kFileName = "credentials.dat";

// "a/b.dat" gives "a"; a bare "b.dat" gives ".", the working folder.
std::string folderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The folder must be private even when something else created it first. It
// is opened without following a link, so no other folder is made private
// (or written in) through one; the home's own is made as the home's folders
// are (platform/foundation/paths.h).
bool preparePrivateFolder(const std::string& folder, bool inHome) {
    std::string why;
    // homeFolder works from kFolder, not from `folder`, so with `inHome` set the two must name the
    // same place; loadLocked builds path_ that way.
    if (inHome) {
        if (!homeFolder(kFolder, &why)) {
            logError("credential store: cannot use " + folder + ": " + why);
            return false;
        }
    } else if (std::error_code error = createDirectories(folder, 0700)) {
        logError("credential store: cannot create " + folder + ": " + error.message());
        return false;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The mode is set through the descriptor, so it lands on the very folder that was opened, even
    // if the path is made to name another one meanwhile.
    const bool made = fd >= 0 && ::fchmod(fd, 0700) == 0;
    if (fd >= 0) ::close(fd);
    if (!made) {
        logError("credential store: cannot make " + folder + " private");
        return false;
    }
    return true;
}

// decodeItems looks for these same four keys and kinds, so a change to either function needs the
// matching change in the other.
Value encodeItems(const std::vector<CredentialItem>& items) {
    Value list = Value::array();
    for (const CredentialItem& item : items) {
        list.append(Value::dictionary(
            {{"service", item.service}, {"account", item.account}, {"label", item.label}, {"data", Value(item.data)}}));
    }
    return list;
}

std::optional<std::vector<CredentialItem>> decodeItems(const Value& list) {
    if (!list.isArray()) return std::nullopt;
    std::vector<CredentialItem> items;
    for (const Value& entry : list.items()) {
        if (!entry["service"].isString() || !entry["account"].isString() || !entry["label"].isString() ||
            !entry["data"].isData()) {
            // One malformed entry rejects the whole list; no partial result is returned.
            return std::nullopt;
        }
        items.push_back(CredentialItem{entry["service"].asString(), entry["account"].asString(),
                                       entry["label"].asString(), entry["data"].asData()});
    }
    return items;
}

}  // namespace

CredentialStore::CredentialStore(std::string path) : path_(std::move(path)) {}

// path_ stays empty here: followsHome_ makes loadLocked work it out from the home folder at first
// use.
CredentialStore::CredentialStore() : followsHome_(true) {}

CredentialStore& CredentialStore::shared() {
    static CredentialStore* store = new CredentialStore();  // never destroyed: used until the process ends
    return *store;
}

void CredentialStore::resetShared() {
    CredentialStore& store = shared();
    std::lock_guard<std::mutex> lock(store.mutex_);
    store.loaded_ = false;
    store.items_.clear();
    // The next load builds the path again, so a home folder that has changed since is picked up.
    store.path_.clear();
    store.failures_.clear();
}

void CredentialStore::loadLocked() const {
    if (loaded_) return;
    // Set before the read, so a load that yields nothing is not tried again on the next call; the
    // store then simply counts as empty.
    loaded_ = true;
    items_.clear();
    if (followsHome_) path_ = joinPath(homeDirectory(), std::string(kFolder) + "/" + kFileName);
    preparePrivateFolder(folderOf(path_), followsHome_);

    std::optional<std::vector<CredentialItem>> items;
    openValueStore(path_, kMagic, "credential store", [&items](const Value& v) {
        // The decoded list leaves through the captured `items`; the returned text is empty when
        // the content was accepted and otherwise says why not.
        items = decodeItems(v);
        return items ? std::string() : std::string("unexpected content");
    });
    if (!items) return;
    items_ = std::move(*items);
}

// Expects items_ to hold the change already and `previous` the list from before it. The folder is
// prepared again on each save, as it may have changed since the load.
int32_t CredentialStore::saveLocked(std::vector<CredentialItem> previous) {
    std::error_code error;
    if (!preparePrivateFolder(folderOf(path_), followsHome_)) {
        error = std::make_error_code(std::errc::permission_denied);
    } else {
        error = writeFileAtomically(path_, encodeValueFile(encodeItems(items_), kMagic), 0600);
    }
    if (error) {
        logError("credential store: cannot write " + path_ + ": " + error.message());
        // Undoes the change in memory, so a caller told of an I/O error does not later find the
        // item it failed to store.
        items_ = std::move(previous);
        return kCredentialIOError;
    }
    return kCredentialSuccess;
}

std::optional<int32_t> CredentialStore::injectedLocked(CredentialOperation operation) const {
    auto found = failures_.find(operation);
    if (found == failures_.end()) return std::nullopt;
    return found->second;
}

// Returns the first match, or end(). A query without a label accepts any label. The iterator
// points into items_, so it must be used before the list is altered.
std::vector<CredentialItem>::iterator CredentialStore::matchLocked(const CredentialQuery& query) const {
    return std::find_if(items_.begin(), items_.end(), [&query](const CredentialItem& item) {
        return item.service == query.service && item.account == query.account &&
               (!query.label || item.label == *query.label);
    });
}

const std::string& CredentialStore::path() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // For the home's store the path is not known until the load has run.
    loadLocked();
    return path_;
}

int32_t CredentialStore::add(const CredentialItem& item) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked before the load, so an injected failure is returned without touching the disk.
    if (auto status = injectedLocked(CredentialOperation::Add)) return *status;
    loadLocked();
    // The label is left out on purpose: an item with the same service and account is a duplicate
    // even when its label differs.
    if (matchLocked(CredentialQuery{item.service, item.account, std::nullopt}) != items_.end()) {
        return kCredentialDuplicateItem;
    }
    std::vector<CredentialItem> previous = items_;
    items_.push_back(item);
    return saveLocked(std::move(previous));
}

int32_t CredentialStore::find(const CredentialQuery& query, CredentialItem* result, bool withData) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The two kinds of lookup can be made to fail separately.
    if (auto status = injectedLocked(withData ? CredentialOperation::FindData : CredentialOperation::FindAttributes)) {
        return *status;
    }
    loadLocked();
    auto found = matchLocked(query);
    if (found == items_.end()) return kCredentialItemNotFound;
    // A null `result` turns the call into a plain test for existence.
    if (result) {
        *result = *found;
        if (!withData) result->data.clear();
    }
    return kCredentialSuccess;
}

int32_t CredentialStore::update(const CredentialQuery& query, const Bytes& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto status = injectedLocked(CredentialOperation::Update)) return *status;
    loadLocked();
    auto found = matchLocked(query);
    if (found == items_.end()) return kCredentialItemNotFound;
    // Copied, not moved: `found` must stay valid for the change that follows.
    std::vector<CredentialItem> previous = items_;
    found->data = data;
    return saveLocked(std::move(previous));
}

int32_t CredentialStore::remove(const CredentialQuery& query) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto status = injectedLocked(CredentialOperation::Delete)) return *status;
    loadLocked();
    auto found = matchLocked(query);
    if (found == items_.end()) return kCredentialItemNotFound;
    std::vector<CredentialItem> previous = items_;
    items_.erase(found);
    return saveLocked(std::move(previous));
}

void CredentialStore::injectFailure(CredentialOperation operation, int32_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stays in force for every later call of that operation until it is cleared; a second
    // injection replaces the status.
    failures_[operation] = status;
}

void CredentialStore::clearInjectedFailures() {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_.clear();
}

}  // namespace platform
