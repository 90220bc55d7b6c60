#pragma once
// NetAuthenticationDialog: the login screen a challenged request shows when it
// asks for credentials through the dialog (server or proxy login). One dialog
// is on screen at a time; requests that need one meanwhile wait in arrival
// order. "Login" hands the typed credentials to the dialog's request and to
// every waiting request for the same host, port, scheme and realm, and
// retries them; cancel gives them all up.
//
// install() makes requests present it. Everything here runs on the main thread.
#include <memory>
#include <string>
#include <vector>

#include "net/http_request.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view_controller.h"

// A view controller that allows every interface orientation.
class NetAutorotatingViewController : public platform::ViewController {
public:
    std::string className() const override { return "NetAutorotatingViewController"; }
    bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation) override { return true; }
};

class NetAuthenticationDialog : public NetAutorotatingViewController,
                                public platform::TableViewDataSource,
                                public platform::TableViewDelegate {
public:
    enum Type { ServerLogin = 0, ProxyLogin = 1 };

    // Makes requests that may present a dialog present this one.
    static void install();
    // Shows a dialog for the request now, or queues the request behind the one shown.
    static void presentAuthenticationDialogForRequest(const NetHTTPRequestPtr& request);
    // Takes down the dialog shown, if any.
    static void dismiss();
    static std::shared_ptr<NetAuthenticationDialog> currentDialog();
    static std::size_t waitingRequestCount();

    std::string className() const override { return "NetAuthenticationDialog"; }
    const NetHTTPRequestPtr& request() const { return request_; }
    Type type() const { return type_; }
    std::shared_ptr<platform::TableView> tableView() const { return tableView_; }
    std::shared_ptr<platform::NavigationBar> navigationBar() const { return bar_; }

    void show();
    void showTitle();
    void dismissDialog();
    void loginWithCredentialsFromDialog();
    void cancelAuthenticationFromDialog();
    // Waiting requests answered with this dialog's credentials, then its own.
    std::vector<NetHTTPRequestPtr> requestsRequiringTheseCredentials() const;
    static void presentNextDialog();
    std::shared_ptr<platform::TextField> usernameField() const { return textFieldInRow(0, 0); }
    std::shared_ptr<platform::TextField> passwordField() const { return textFieldInRow(1, 0); }
    std::shared_ptr<platform::TextField> domainField() const { return textFieldInRow(0, 1); }
    std::shared_ptr<platform::TextField> textFieldInRow(int row, int section) const;
    // "Password will be sent in the clear." or "Password will be sent securely."
    std::string footerText() const;

    // table
    int numberOfSectionsInTableView(platform::TableView&) override;
    int numberOfRowsInSection(platform::TableView&, int section) override;
    std::shared_ptr<platform::TableViewCell> cellForRowAtIndexPath(platform::TableView&, platform::IndexPath) override;
    std::optional<double> heightForHeaderInSection(platform::TableView&, int section) override;
    std::optional<double> heightForFooterInSection(platform::TableView&, int section) override;
    std::shared_ptr<platform::View> viewForHeaderInSection(platform::TableView&, int section) override;
    std::shared_ptr<platform::View> viewForFooterInSection(platform::TableView&, int section) override;

    void viewDidDisappear(bool animated) override;
    ~NetAuthenticationDialog() override;

    NetAuthenticationDialog(NetHTTPRequestPtr request, Type type);

private:
    bool usesDomain() const;
    void orientationChanged();
    void keyboardWillShow(const platform::Notification& n);

    NetHTTPRequestPtr request_;
    Type type_;
    std::shared_ptr<platform::TableView> tableView_;
    std::shared_ptr<platform::NavigationBar> bar_;
    std::vector<std::shared_ptr<platform::TextField>> fields_;  // user, password, domain
    std::shared_ptr<platform::ViewController> presentingController_;
    bool observingRotation_ = false;
    bool dismissed_ = false;
};
