#pragma once
// The entry object of the Quill sign-in client: obtains an access token for
// the user through the in-app authorisation dialog, learns the user's open id
// with the "me" request, then makes Quill OpenAPI calls on the user's behalf,
// handing each result to the session delegate as an APIResponse.
//
// The token, its expiry and the open id live in memory only. The service's
// API base address is the string-table entry "QUILL_API_BASE" (a setting, so
// local runs and tests point it at the local stand-in); the OAuth base is the
// API base followed by "oauth2.0/".
//
// Every way a sign-in can fail reaches the delegate: quillDidNotLogin (false)
// for a refused or unusable authorisation or "me" reply, quillDidNotNetWork
// when the page or the "me" request cannot be reached. Main thread only; the
// delegate is not owned.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Classes/account/social/quill_login_view.h"
#include "Classes/account/social/quill_request.h"
#include "platform/foundation/clock.h"

class QuillSessionDelegate {
public:
    virtual ~QuillSessionDelegate() = default;
    virtual void quillDidLogin() {}
    virtual void quillDidNotLogin(bool /*cancelled*/) {}
    virtual void quillDidNotNetWork() {}
    virtual void quillDidLogout() {}
    virtual void getUserInfoResponse(const APIResponse&) {}
    virtual void getListAlbumResponse(const APIResponse&) {}
    virtual void getListPhotoResponse(const APIResponse&) {}
    virtual void checkPageFansResponse(const APIResponse&) {}
    virtual void addShareResponse(const APIResponse&) {}
    virtual void addAlbumResponse(const APIResponse&) {}
    virtual void uploadPicResponse(const APIResponse&) {}
    virtual void addOneBlogResponse(const APIResponse&) {}
    virtual void addTopicResponse(const APIResponse&) {}
};

class QuillOAuth : public QuillLoginViewDelegate,
                   public QuillRequestDelegate,
                   public std::enable_shared_from_this<QuillOAuth> {
public:
    static constexpr const char* kDefaultAPIBase = "https://openapi.quill.invalid/";
    static constexpr const char* kDefaultRedirectURI = "open.quill.invalid";

    static std::shared_ptr<QuillOAuth> create(std::string appId, std::weak_ptr<QuillSessionDelegate> delegate);
    explicit QuillOAuth(std::string appId = {}, std::weak_ptr<QuillSessionDelegate> delegate = {});
    ~QuillOAuth() override;

    static std::string apiBaseURL();
    static std::string oauthBaseURL() { return apiBaseURL() + "oauth2.0/"; }

    // Authorisation. The calls the login screen makes are virtual, so its
    // tests can stand in for the service.
    virtual bool authorize(const std::vector<std::string>& permissions, bool inSafari);
    bool authorize(const std::vector<std::string>& permissions, const std::optional<std::string>& localAppId,
                   bool inSafari);
    void authorizeWithQuillAppAuthInSafari(bool inSafari);
    std::string getOwnBaseUrl() const;
    bool handleOpenURL(const std::string& url);
    // "a=1&b=%20": cut at every "&", each piece at its first "="; values are
    // percent-decoded (UTF-8); a piece without "=" or with a value that does
    // not decode is skipped; a later name replaces an earlier one.
    static platform::Value parseURLParams(const std::string& text);
    void logout() {}
    bool isSessionValid() const;
    bool isOpenIdValid() const { return openId_.has_value() && !openId_->empty(); }

    // API calls: false when refused (not authorised, or the token expired).
    virtual bool getUserInfo();
    bool getListAlbum();
    bool getListPhotoWithParams(platform::Value params);
    bool addShareWithParams(platform::Value params);
    // `images` are the call's pictures ("picture", ...), sent as PNG parts.
    bool uploadPicWithParams(platform::Value params, QuillImages images = {});
    bool addAlbumWithParams(platform::Value params);
    bool addOneBlogWithParams(platform::Value params);
    bool checkPageFansWithParams(platform::Value params);
    bool addTopicWithParams(platform::Value params);

    // General requests.
    std::shared_ptr<QuillRequest> requestWithGraphPath(const std::string& path,
                                                       std::weak_ptr<QuillRequestDelegate> delegate);
    std::shared_ptr<QuillRequest> requestWithGraphPath(const std::string& path, platform::Value params,
                                                       std::weak_ptr<QuillRequestDelegate> delegate);
    std::shared_ptr<QuillRequest> requestWithGraphPath(const std::string& path, platform::Value params,
                                                       const std::string& httpMethod,
                                                       std::weak_ptr<QuillRequestDelegate> delegate);
    std::shared_ptr<QuillRequest> requestWithMethodName(const std::string& name, platform::Value params,
                                                        const std::string& httpMethod,
                                                        std::weak_ptr<QuillRequestDelegate> delegate);
    std::shared_ptr<QuillRequest> requestWithParams(platform::Value params,
                                                    std::weak_ptr<QuillRequestDelegate> delegate);
    std::shared_ptr<QuillRequest> openUrl(const std::string& url, platform::Value params, const std::string& httpMethod,
                                          std::weak_ptr<QuillRequestDelegate> delegate);

    // Properties.
    virtual std::string accessToken() const { return accessToken_.value_or(""); }
    void setAccessToken(std::optional<std::string> t) { accessToken_ = std::move(t); }
    const std::optional<platform::TimePoint>& expirationDate() const { return expirationDate_; }
    void setExpirationDate(std::optional<platform::TimePoint> d) { expirationDate_ = d; }
    virtual std::string openId() const { return openId_.value_or(""); }
    void setOpenId(std::optional<std::string> id) { openId_ = std::move(id); }
    const std::string& redirectURI() const { return redirectURI_; }
    virtual void setRedirectURI(const std::string& uri) { redirectURI_ = uri; }
    const std::vector<std::string>& permissions() const { return permissions_; }
    void setPermissions(std::vector<std::string> p) {
        permissions_ = std::move(p);
        hasPermissions_ = true;
    }
    const std::optional<std::string>& localAppId() const { return localAppId_; }
    void setLocalAppId(std::optional<std::string> id) { localAppId_ = std::move(id); }
    std::shared_ptr<QuillSessionDelegate> sessionDelegate() const { return sessionDelegate_.lock(); }
    void setSessionDelegate(std::weak_ptr<QuillSessionDelegate> d) { sessionDelegate_ = std::move(d); }
    const std::string& appId() const { return appId_; }
    const std::shared_ptr<QuillLoginView>& loginDialog() const { return loginDialog_; }
    const std::shared_ptr<QuillRequest>& request() const { return request_; }
    size_t pendingAPICount() const { return apiRequests_.size(); }

    // As the dialog's delegate.
    void quillDialogLogin(const std::string& token, std::optional<platform::TimePoint> expiration) override;
    void quillDialogNotLogin(bool cancelled) override;
    void quillDidNotNetWork() override;
    // As the "me" request's delegate.
    void requestDidLoad(QuillRequest&, const platform::Value& result, const std::string& data) override;
    void requestDidFailWithError(QuillRequest&, const QuillError& error) override;
    void requestDidReceiveResponse(QuillRequest&, const platform::URLResponse&) override;

    void deleteAPIRequestBySeq(const std::string& key) { apiRequests_.erase(key); }

private:
    using Response = void (QuillSessionDelegate::*)(const APIResponse&);
    bool callAPI(const std::string& path, const std::string& method, Response response, platform::Value params,
                 QuillImages images = {});
    void finishMe(bool success);

    std::optional<std::string> accessToken_;
    std::optional<platform::TimePoint> expirationDate_;
    std::weak_ptr<QuillSessionDelegate> sessionDelegate_;
    std::shared_ptr<QuillRequest> request_;
    std::shared_ptr<QuillLoginView> loginDialog_;
    std::string appId_;
    std::optional<std::string> localAppId_;
    std::optional<std::string> openId_;
    std::string redirectURI_;
    std::vector<std::string> permissions_;
    bool hasPermissions_ = false;
    std::map<std::string, std::shared_ptr<APIBase>> apiRequests_;
};
