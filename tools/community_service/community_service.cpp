// The local community service.
//
// What the client reads of each reply is fixed by the screens; the rest is
// this service's own choice, made to look like a plausible server:
// - Every reply is a JSON object with "code" (1 success, 0 refusal, 2002002
//   "no feedback yet" on advise_get) and "message" (empty on most successes).
// - Lists come with "totalNum" (all matches) and one page of items; the page
//   is "pageoffset"/"hitperpage" (from 1; defaults 1 and 20, shop detail 10)
//   or "page"/"pageSize" on getAroundPoint. A page number or size that is not
//   a positive number is refused with "分页参数错误".
// - Gated endpoints need the form's "sid" to be a session of the account
//   named by its "uid" ("userid" on the binding and friends endpoints,
//   "authorUid" on advise); otherwise code 0 and "请先登录".
// - searchStores filters by cityNumber, categoryId (0 = all), keyWord and
//   address (substring of name or address) and, with range/lon/lat, by
//   distance in metres, nearest first. A shop's pingTotal is the number of
//   its shares; a share's replies the number of its comments.
// - Shares and comments are listed newest first; a published share or sent
//   comment goes to the front.
// - Uploads must be JPEG or PNG; the reply's data carries the stored file's
//   address below /images/uploads/. publishShare accepts only image ids this
//   service handed out and takes the photo addresses from its own records.
// - Account names taken at registration are refused with two free
//   suggestions in "returnList".
// - Binding: status 0 no number, 1 code sent, 2 bound; the verification code
//   is the fixtures' "verifyCode".
// - Fixture strings may hold "{base}", replaced by "http://host:port" when a
//   reply is written, so picture addresses point at this service.

#include "tools/community_service/community_service.h"

#include <signal.h>

#include "tools/community_service/service_internals.h"
#include "platform/foundation/no_destructor.h"
#include "tools/service_program/service_program.h"

namespace community {
namespace {

// Never destroyed: the service's threads read it.
const std::vector<std::string>& endpointKeyList() {
    static const platform::NoDestructor<std::vector<std::string>> keys(std::vector<std::string>{
        "URL_getCityNumber",
        "URL_login",
        "URL_getCityNumberByCityName",
        "URL_IP",
        "URL_getCitiesByProvinceId",
        "URL_getCategory",
        "URL_searchStores",
        "URL_getAroundPoint",
        "URL_getDistrictsByCityId",
        "URL_createStore",
        "URL_getStoreDetail",
        "URL_uploadImage",
        "URL_publishShare",
        "URL_getMyInviteFriends",
        "URL_getShareDetail",
        "URL_getComment",
        "URL_sendComment",
        "URL_loginByQuill2",
        "URL_loginByLark",
        "URL_register",
        "URL_BINDSTATUS",
        "URL_DELETEBINDMOBILE",
        "URL_SENDVERIFYCODE",
        "URL_VERIFYCODE",
        "URL_CANCLEBINDMOBILE",
        "URL_UPLOADPHONEBOOK",
        "URL_getPhoneBook",
        "URL_invitePhoneBookUser",
        "URL_getFriends",
        "URL_invite",
        "URL_advise_get",
        "URL_advise",
        "URL_GetRecommonApp",
    });
    return *keys;
}

}  // namespace

// --- RecordedRequest and Fault ---------------------------------------------

std::optional<std::string> RecordedRequest::field(std::string_view name) const {
    for (const auto& f : fields)
        if (f.name == name) return f.value;
    return std::nullopt;
}

std::vector<std::string> RecordedRequest::fieldNames() const {
    std::vector<std::string> names;
    names.reserve(fields.size());
    for (const auto& f : fields) names.push_back(f.name);
    return names;
}

Fault Fault::refuse(int code, std::string message, bool codeAsText) {
    Fault fault;
    fault.kind = Kind::Refuse;
    fault.code = code;
    fault.message = std::move(message);
    fault.codeAsText = codeAsText;
    return fault;
}

Fault Fault::of(Kind kind, int times) {
    Fault fault;
    fault.kind = kind;
    fault.times = times;
    return fault;
}

Fault Fault::delayed(std::chrono::milliseconds delay, int times) {
    Fault fault;
    fault.kind = Kind::Delay;
    fault.delay = delay;
    fault.times = times;
    return fault;
}

void CommunityService::Impl::addEndpoints() {
    addPlaceEndpoints();
    addAccountEndpoints();
    addFriendEndpoints();
    addShareEndpoints();
    addPictureEndpoints();
    addStoreEndpoints();
}

// --- public side ----------------------------------------------------------------

CommunityService::CommunityService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CommunityService::~CommunityService() { stop(); }

std::unique_ptr<CommunityService> CommunityService::start(const Options& options, std::string* error) {
    // The server library writes without MSG_NOSIGNAL: a client that hangs up
    // early must not end the process.
    signal(SIGPIPE, SIG_IGN);

    auto impl = std::make_unique<Impl>();
    impl->options = options;
    if (!impl->load(error)) return nullptr;
    impl->addEndpoints();

    Impl* raw = impl.get();
    BoundedServer::Limits limits;
    limits.requestDeadline = options.requestDeadline;
    // The head and a chunked body's framing come on top of the body.
    limits.maxRequestBytes = options.maxBodyBytes + (64u << 10);
    limits.workers = options.workers;
    limits.maxConnections = options.maxConnections;
    limits.maxConnectionsPerClient = options.maxConnectionsPerClient;
    raw->server.setLimits(limits);
    raw->server.set_pre_routing_handler([raw](const httplib::Request& req, httplib::Response& res) {
        return raw->screen(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                     : httplib::Server::HandlerResponse::Handled;
    });
    // Errors the library answers itself (a request it cannot read) get the
    // service's error reply too, and end the connection.
    raw->server.set_error_handler(
        httplib::Server::HandlerWithResponse([raw](const httplib::Request&, httplib::Response& res) {
            if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            // What is left of a request the library could not read is no next request.
            BoundedServer::closeAfterReply();
            raw->refuseWith(res, res.status, res.status == 413 ? kTooLarge : kBadRequest);
            return httplib::Server::HandlerResponse::Handled;
        }));
    auto handler = [raw](const httplib::Request& req, httplib::Response& res) { raw->serve(req, res); };
    raw->server.Get(R"(/.*)", handler);
    raw->server.Post(R"(/.*)", handler);
    // The library's statics are made here, on the starting thread, before any
    // worker runs (see warmUp); the warm-up requests leave no record.
    raw->server.warmUp({"GET /warm-up?a=1 HTTP/1.1\r\nHost: localhost\r\n\r\n",
                        "POST /warm-up HTTP/1.1\r\nHost: localhost\r\nContent-Type: "
                        "application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\na=1",
                        "PUT /warm-up HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n"});
    {
        std::lock_guard lock(raw->mutex);
        raw->recorded.clear();
        raw->recordedBytes = 0;
        raw->recordedSinceClear = 0;
    }

    // The application reaches the service over IPv4 only (its reachability
    // check resolves IPv4 addresses alone): a name's IPv4 addresses alone.
    raw->server.set_address_family(AF_INET);
    if (options.port == 0) {
        raw->port = raw->server.bind_to_any_port(options.host);
    } else {
        raw->port = raw->server.bind_to_port(options.host, options.port) ? options.port : -1;
    }
    if (raw->port <= 0 || !raw->server.deepenBacklog()) {
        if (error) *error = localservice::listenProblem(options.host, options.port, AF_INET);
        return nullptr;
    }
    raw->listenThread = std::thread([raw] {
        raw->server.listen_after_bind();
        raw->listenEnded = true;
    });
    // stop() only reaches a server whose accept loop runs; connections made
    // before then wait in the listen backlog.
    while (!raw->server.is_running() && !raw->listenEnded) std::this_thread::yield();
    return std::unique_ptr<CommunityService>(new CommunityService(std::move(impl)));
}

void CommunityService::stop() {
    if (!impl_ || impl_->stopped.exchange(true)) return;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->changed.notify_all();
    }
    impl_->server.stop();
    if (impl_->listenThread.joinable()) impl_->listenThread.join();
}

int CommunityService::port() const { return impl_->port; }
std::string CommunityService::host() const { return impl_->options.host; }
std::string CommunityService::baseUrl() const { return impl_->baseUrl(); }
std::string CommunityService::url(std::string_view key) const { return baseUrl() + pathForKey(key); }

const std::vector<std::string>& CommunityService::endpointKeys() { return endpointKeyList(); }

std::string CommunityService::pathForKey(std::string_view key) {
    if (std::find(endpointKeyList().begin(), endpointKeyList().end(), key) == endpointKeyList().end()) return {};
    return "/" + std::string(key.substr(4));
}

std::string CommunityService::stringsOverlay() const {
    std::string out = "/* Community server addresses of the local community service. */\n";
    for (const auto& key : endpointKeyList()) out += "\"" + key + "\" = \"" + url(key) + "\";\n";
    // The application store's lookup is answered here too (see store_endpoints.cpp).
    out += "\"STORE_HOST\" = \"" + localservice::hostAndPort(host(), port()) + "\";\n";
    return out;
}

bool CommunityService::writeStringsOverlay(const std::string& path, std::string* error) const {
    const std::optional<std::string> problem = localservice::addToOverlay(path, stringsOverlay());
    if (problem && error) *error = *problem;
    return !problem;
}

std::vector<RecordedRequest> CommunityService::requests() const {
    std::lock_guard lock(impl_->mutex);
    return {impl_->recorded.begin(), impl_->recorded.end()};
}

std::vector<RecordedRequest> CommunityService::requests(std::string_view key) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<RecordedRequest> out;
    for (const auto& req : impl_->recorded)
        if (req.key == key) out.push_back(req);
    return out;
}

std::size_t CommunityService::requestCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recordedSinceClear;
}

void CommunityService::clearRequests() {
    std::lock_guard lock(impl_->mutex);
    impl_->recorded.clear();
    impl_->recordedBytes = 0;
    impl_->recordedSinceClear = 0;
}

bool CommunityService::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->recordedSinceClear >= count; });
}

std::size_t CommunityService::heldCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->held;
}

bool CommunityService::waitForHeld(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->held >= count; });
}

void CommunityService::setFault(std::string_view key, Fault fault) {
    std::lock_guard lock(impl_->mutex);
    impl_->faults[std::string(key)] = std::move(fault);
}

void CommunityService::clearFault(std::string_view key) {
    std::lock_guard lock(impl_->mutex);
    if (auto found = impl_->faults.find(key); found != impl_->faults.end()) impl_->faults.erase(found);
}

void CommunityService::clearFaults() {
    std::lock_guard lock(impl_->mutex);
    impl_->faults.clear();
}

void CommunityService::releaseHeld() {
    std::lock_guard lock(impl_->mutex);
    ++impl_->releaseGeneration;
    impl_->changed.notify_all();
}

std::optional<Session> CommunityService::openSession(std::string_view username) {
    std::lock_guard lock(impl_->mutex);
    const cJSON* account = impl_->findBy("accounts", "username", username);
    if (!account) return std::nullopt;
    return impl_->newSession(account);
}

std::string CommunityService::stateJson(std::string_view section) const {
    std::lock_guard lock(impl_->mutex);
    const cJSON* item = section.empty() ? impl_->state.get() : get(impl_->state.get(), std::string(section).c_str());
    if (!item) return "null";
    return impl_->render(item);
}

std::string CommunityService::verifyCode() const {
    std::lock_guard lock(impl_->mutex);
    return textOf(impl_->state.get(), "verifyCode");
}

}  // namespace community
