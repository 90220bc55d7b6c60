/*
 * Decodes server replies into JSON values, sends forms to the community server and keeps the
 * login. sendForm looks its address up among the bundle's localized strings, runs the request and
 * returns the parsed reply, which replyCode, isSuccess and failureMessage then interpret.
 * LoginState keeps uid and username in the user defaults but sid and password in the credential
 * store, and addTo copies sid and uid into a request.
 */
#include "Classes/shell/json_util.h"

#include <iconv.h>

#include <cerrno>

#include "Classes/shell/activity_indicator.h"
#include "Classes/shell/common.h"
#include "Classes/shell/widgets/list_pager.h"
#include "Classes/shell/widgets/refresh_view.h"
#include "net/json.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/credential_store.h"
#include "platform/foundation/text.h"
#include "platform/foundation/user_defaults.h"

namespace {

// ISO-2022-JP is a stateful encoding the text helpers do not carry; iconv reads it.
std::optional<std::string> decodeISO2022JP(std::string_view bytes) {
    iconv_t cd = iconv_open("UTF-8", "ISO-2022-JP");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string in(bytes);
    // A two-byte character becomes three bytes of UTF-8, so four bytes per input byte leaves room
    // to convert everything in one call.
    std::string out(in.size() * 4 + 16, '\0');
    char* inp = in.data();
    size_t inLeft = in.size();
    char* outp = out.data();
    size_t outLeft = out.size();
    size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    // The call without input writes out whatever the converter still holds and resets its shift
    // state.
    if (r != static_cast<size_t>(-1)) r = iconv(cd, nullptr, nullptr, &outp, &outLeft);
    iconv_close(cd);
    // Leftover input counts as failure too, so a half-converted text is never returned. The
    // descriptor is already closed by now on both outcomes.
    if (r == static_cast<size_t>(-1) || inLeft != 0) return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace

std::optional<platform::Value> JSONUtil::analyData(const std::optional<NetBytes>& data) {
    if (!data || data->empty()) return std::nullopt;
    std::string_view bytes(reinterpret_cast<const char*>(data->data()), data->size());
    // The first encoding that accepts the bytes wins, so the order decides how ambiguous bytes are
    // read.
    std::optional<std::string> text = platform::decode(bytes, platform::Encoding::UTF8);
    if (!text) text = platform::decode(bytes, platform::Encoding::UTF16);
    if (!text) text = platform::decode(bytes, platform::Encoding::ShiftJIS);
    if (!text) text = platform::decode(bytes, platform::Encoding::EUCJP);
    if (!text) text = decodeISO2022JP(bytes);
    if (!text) text = platform::decode(bytes, platform::Encoding::ASCII);
    return analyString(text);
}

std::optional<platform::Value> JSONUtil::analyString(const std::optional<std::string>& text) {
    // The dereference below relies on this check to stop an absent text as well as an empty one.
    if (common::isEmptyString(text)) return std::nullopt;
    return JSONValue(std::string_view(*text));
}

std::string JSONUtil::toJson(const platform::Value& value) { return JSONRepresentation(value).value_or(""); }

// --- community server

std::string CommunityServer::urlString(std::string_view key) {
    return platform::Bundle::main().localizedString(key, "");
}

std::optional<platform::URL> CommunityServer::url(std::string_view key) { return platform::URL::parse(urlString(key)); }

std::shared_ptr<NetFormDataRequest> CommunityServer::formRequest(std::string_view key) {
    return NetFormDataRequest::requestWithURL(url(key));
}

// Blocks the calling thread until the request is over. The HTTP status is not looked at here: the
// caller gets the parsed reply, or nothing, and judges it with isSuccess. A timeout of 0 or less
// keeps the request's own setting.
std::optional<platform::Value> CommunityServer::sendForm(std::string_view key, const FormFields& fields, bool showBusy,
                                                         double timeout) {
    auto indicator = showBusy ? BPActivityIndicator::currentIndicator() : nullptr;
    if (indicator) indicator->displayActivity(std::nullopt);
    auto request = formRequest(key);
    // A form without fields goes as GET: a POST with no body at all (no
    // length either) is not read as a finished request by every server.
    if (!fields.empty()) request->setRequestMethod("POST");
    if (timeout > 0) request->setTimeOutSeconds(timeout);
    for (const auto& [name, value] : fields) request->addPostValue(value, name);
    request->startSynchronous();
    auto reply = JSONUtil::analyData(request->responseData());
    // A return added between displayActivity and this line would leave the indicator on screen.
    if (indicator) indicator->hide();
    return reply;
}

std::optional<int64_t> CommunityServer::replyCode(const std::optional<platform::Value>& reply) {
    if (!reply || !reply->isDictionary()) return std::nullopt;
    const platform::Value& code = (*reply)["code"];
    // Servers may send the code as a number, a string or a bool, all read through longLongValue;
    // an array or a dictionary counts as no code.
    if (code.isNull() || !(code.isNumber() || code.isString() || code.isBool())) return std::nullopt;
    return code.longLongValue();
}

// A missing reply or code is an empty optional, which never equals 1, so it counts as failure.
bool CommunityServer::isSuccess(const std::optional<platform::Value>& reply) { return replyCode(reply) == 1; }

std::string CommunityServer::failureMessage(const std::optional<platform::Value>& reply, std::string_view fallbackKey) {
    if (reply && reply->isDictionary()) {
        const platform::Value& m = (*reply)["message"];
        // A non-empty message whose stringValue is empty is shown by its description; without a
        // message, the text under fallbackKey is used.
        if (!common::isEmptyString(m)) return m.stringValue().empty() ? m.description() : m.stringValue();
    }
    return platform::Bundle::main().localizedString(fallbackKey, "");
}

std::shared_ptr<platform::AlertView> CommunityServer::showAlert(const std::string& message,
                                                                std::weak_ptr<platform::AlertViewDelegate> delegate) {
    auto alert = std::make_shared<platform::AlertView>("", message, std::move(delegate), "确定");
    alert->show();
    return alert;
}

std::shared_ptr<platform::AlertView> CommunityServer::showFailure(const std::optional<platform::Value>& reply,
                                                                  std::string_view fallbackKey) {
    return showAlert(failureMessage(reply, fallbackKey));
}

void CommunityServer::pageFailed(ListPager& pager, PullViews& views, const NetHTTPRequestPtr& request) {
    // A failure of a request that is no longer the pager's current one is dropped, so it cannot
    // end a newer load or raise an alert for it.
    if (!pager.isCurrent(request)) return;
    pager.replied();
    BPActivityIndicator::currentIndicator()->hide();
    views.stopPullViews();
    // There is no reply to quote, so the alert shows the text under the default fallback key.
    showFailure(std::nullopt);
}

// --- login state

namespace {

// These names are the lookup keys of secrets already stored. Changing the service or the sid
// account makes sid() read empty, and the user counts as logged out.
constexpr const char* kLoginService = "corvane.community.login";
constexpr const char* kPasswordAccount = "password";
constexpr const char* kSidAccount = "sid";

// A failed lookup gives an empty string, so callers cannot tell an error from a missing entry.
std::string readSecret(const char* account) {
    platform::CredentialItem item;
    if (platform::CredentialStore::shared().find({kLoginService, account, std::nullopt}, &item) !=
        platform::kCredentialSuccess)
        return {};
    return std::string(item.data.begin(), item.data.end());
}

// An absent or empty secret removes the entry. Otherwise update runs first and add follows only
// when the item was not found, so an existing entry is overwritten in place.
void writeSecret(const char* account, const std::optional<std::string>& secret) {
    auto& store = platform::CredentialStore::shared();
    platform::CredentialQuery q{kLoginService, account, std::nullopt};
    if (!secret || secret->empty()) {
        store.remove(q);
        return;
    }
    platform::Bytes data(secret->begin(), secret->end());
    if (store.update(q, data) == platform::kCredentialItemNotFound)
        store.add({kLoginService, account, "Corvane login", data});
}

}  // namespace

std::string LoginState::sid() { return readSecret(kSidAccount); }
std::string LoginState::uid() { return platform::UserDefaults::standard().stringForKey("uid"); }
std::string LoginState::username() { return platform::UserDefaults::standard().stringForKey("username"); }
std::string LoginState::password() { return readSecret(kPasswordAccount); }

bool LoginState::isLoggedIn() { return !common::isEmptyString(sid()) && !common::isEmptyString(uid()); }

// A password of nullopt leaves the stored one alone, while an empty string removes it through
// writeSecret. An empty sid likewise removes the stored sid, after which isLoggedIn is false.
void LoginState::store(const std::string& sid, const std::string& uid, const std::string& username,
                       const std::optional<std::string>& password) {
    auto& d = platform::UserDefaults::standard();
    d.setObject(platform::Value(uid), "uid");
    d.setObject(platform::Value(username), "username");
    writeSecret(kSidAccount, sid);
    if (password) writeSecret(kPasswordAccount, password);
    d.synchronize();
}

void LoginState::clear() {
    auto& d = platform::UserDefaults::standard();
    d.removeObjectForKey("uid");
    d.removeObjectForKey("username");
    writeSecret(kSidAccount, std::nullopt);
    writeSecret(kPasswordAccount, std::nullopt);
    d.synchronize();
}

// The values are read at the time of the call, so a request filled before a new login keeps the
// old ones. There is no login check here; callers that need one ask isLoggedIn first.
void LoginState::addTo(NetFormDataRequest& request) {
    request.setPostValue(platform::Value(sid()), "sid");
    request.setPostValue(platform::Value(uid()), "uid");
}
