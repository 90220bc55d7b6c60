#pragma once
// How every screen talks to the community server: endpoint addresses from
// the string table, the form request, decoding a reply, judging it, showing
// a failure, paging, and the login state that travels in the forms.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/data_compressor.h"
#include "net/form_data_request.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"
#include "platform/ui/alert_view.h"

class ListPager;
class PullViews;

// Decodes community-server replies. No state; any thread.
class JSONUtil {
public:
    // The bytes read as UTF-8, UTF-16, Shift-JIS, EUC-JP, ISO-2022-JP or
    // ASCII (the first that reads), then analyString. Nothing for no bytes.
    static std::optional<platform::Value> analyData(const std::optional<NetBytes>& data);
    // Nothing for an empty or blank text and for text that is not JSON.
    static std::optional<platform::Value> analyString(const std::optional<std::string>& text);
    static std::string toJson(const platform::Value& value);
};

// The fields of a form, in the order they are sent.
using FormFields = std::vector<std::pair<std::string, platform::Value>>;

// The reply-judging rules shared by all screens.
class CommunityServer {
public:
    // The address under an endpoint key, looked up afresh each time.
    static std::string urlString(std::string_view key);
    static std::optional<platform::URL> url(std::string_view key);
    // A form request for an endpoint (a GET until a field is added).
    static std::shared_ptr<NetFormDataRequest> formRequest(std::string_view key);
    // Sends the endpoint's form synchronously: POST with the fields in order
    // (GET when there are none), the busy indicator shown meanwhile unless
    // `showBusy` is false; `timeout` 0 keeps the request layer's default.
    // The decoded reply, or nothing.
    static std::optional<platform::Value> sendForm(std::string_view key, const FormFields& fields, bool showBusy = true,
                                                   double timeout = 0);

    // `code` as an integer (a number or a numeric text); nothing when the
    // reply has none.
    static std::optional<int64_t> replyCode(const std::optional<platform::Value>& reply);
    static bool isSuccess(const std::optional<platform::Value>& reply);
    // The reply's `message`, or the text under `fallbackKey` when it is empty.
    static std::string failureMessage(const std::optional<platform::Value>& reply,
                                      std::string_view fallbackKey = "ERR_NETWORK");
    // The failure alert: no title, the message, one button "确定".
    static std::shared_ptr<platform::AlertView> showAlert(const std::string& message,
                                                          std::weak_ptr<platform::AlertViewDelegate> delegate = {});
    static std::shared_ptr<platform::AlertView> showFailure(const std::optional<platform::Value>& reply,
                                                            std::string_view fallbackKey = "ERR_NETWORK");
    // A page request of `pager` failed: nothing for a request it no longer
    // waits for; else the request is handled, the busy indicator and both
    // pull views stop and the network failure is shown.
    static void pageFailed(ListPager& pager, PullViews& views, const NetHTTPRequestPtr& request);
};

// The login state: who is logged in, and the credentials of the silent login
// at launch. The user name and user id live in the user defaults; the
// password and the session id live in the credential store.
class LoginState {
public:
    static std::string sid();
    static std::string uid();
    static std::string username();
    static std::string password();
    // Logged in: a non-empty session id and user id.
    static bool isLoggedIn();
    // Stores the state of a successful login; `password` nothing keeps no
    // password (sign-in through another service). Flushes the defaults.
    static void store(const std::string& sid, const std::string& uid, const std::string& username,
                      const std::optional<std::string>& password);
    // Forgets all four. Flushes the defaults.
    static void clear();
    // Adds `sid` and `uid` to a form.
    static void addTo(NetFormDataRequest& request);
};
