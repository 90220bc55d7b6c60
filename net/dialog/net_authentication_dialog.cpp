/*
 * Shows a login screen for a request that was challenged, then passes the typed credentials to
 * that request and to waiting requests that match it. A request enters through
 * presentAuthenticationDialogForRequest, which shows a dialog or, while one is up, queues the
 * request. Login and Cancel both collect the matching requests, answer them, take them off the
 * queue and then dismiss the dialog. The shown dialog is held by file-level state that
 * viewDidDisappear clears before posting the task that takes the next request from the queue.
 * show() has to run before the fields, the bar or the table are used, since it builds them.
 */
#include "net/dialog/net_authentication_dialog.h"

#include <cmath>
#include <deque>

#include "platform/foundation/device.h"
#include "platform/foundation/no_destructor.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/text.h"
#include "platform/ui/animation.h"
#include "platform/ui/application.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/navigation_item.h"
#include "platform/ui/screen.h"
#include "platform/ui/table_view_cell.h"
#include "platform/ui/window.h"

using namespace platform;

namespace {

// Serves as both the bar's height and the table's top edge, so the two meet without overlap.
constexpr double kBarHeight = 44;

// The dialog shown and the requests waiting for one: main thread only. Never
// destroyed: the requests are shared with the request thread, which may still
// run while the process exits.
NoDestructor<std::shared_ptr<NetAuthenticationDialog>> gShownStore;
NoDestructor<std::deque<NetHTTPRequestPtr>> gWaitingStore;
// A reference to the stored object, so the code below reads and assigns the shown dialog by a
// plain name. Null means that no dialog is up.
std::shared_ptr<NetAuthenticationDialog>& gShown = *gShownStore;
std::deque<NetHTTPRequestPtr>& gWaiting = *gWaitingStore;
// Made on first use and kept, as its view stays in the first window.
NoDestructor<std::shared_ptr<ViewController>> gPresentingStore;
std::shared_ptr<ViewController>& gPresenting = *gPresentingStore;

bool isPad() { return Device::idiom() == UserInterfaceIdiom::Pad; }

// Anything other than the two landscape values counts as portrait, so a device lying flat or with
// an unknown orientation does too.
bool portrait() {
    auto o = Device::orientation();
    return o != DeviceOrientation::LandscapeLeft && o != DeviceOrientation::LandscapeRight;
}

// Returns the controller that dialogs are presented from, or null when the application has no
// window.
std::shared_ptr<ViewController> presentingController() {
    auto& windows = Application::shared().windows();
    if (windows.empty()) return nullptr;
    auto window = windows.front();
    // The kept controller is reused only while its view is still in the front window. If the view
    // was removed or another window is now first, a new one is made and attached there.
    if (!gPresenting || !gPresenting->isViewLoaded() || gPresenting->view()->window() != window) {
        gPresenting = std::make_shared<NetAutorotatingViewController>();
        // The view has an empty frame and takes no touches, so it sits in the window without
        // covering or blocking its content.
        auto v = std::make_shared<View>(Rect{});
        v->setUserInteractionEnabled(false);
        gPresenting->setView(v);
        window->addSubview(v);
    }
    return gPresenting;
}

std::string lowered(const std::string& s) { return asciiLowercase(s); }

}  // namespace

void NetAuthenticationDialog::install() {
    NetHTTPRequest::setAuthenticationDialogPresenter(
        [](const NetHTTPRequestPtr& r) { presentAuthenticationDialogForRequest(r); });
}

std::shared_ptr<NetAuthenticationDialog> NetAuthenticationDialog::currentDialog() { return gShown; }
std::size_t NetAuthenticationDialog::waitingRequestCount() { return gWaiting.size(); }

// Shows at most one dialog: with one up, the request joins the back of the queue, and
// presentNextDialog brings it back here later.
void NetAuthenticationDialog::presentAuthenticationDialogForRequest(const NetHTTPRequestPtr& request) {
    if (gShown) {
        gWaiting.push_back(request);
        return;
    }
    auto presenting = presentingController();
    if (!presenting) {
        // No window to show it in: nobody can answer.
        request->cancelAuthentication();
        return;
    }
    // A value of 2 from authenticationNeeded selects the proxy login; any other value gives the
    // server login. The type then decides which realm, scheme and credential setters the dialog
    // uses.
    gShown = std::make_shared<NetAuthenticationDialog>(request,
                                                       request->authenticationNeeded() == 2 ? ProxyLogin : ServerLogin);
    gShown->presentingController_ = presenting;
    // Builds the fields and the table before presentation, so the focus task posted below finds a
    // username field.
    gShown->show();
    presenting->presentViewController(gShown, true);
    // The fields are in the window once the table has laid out its rows: after this task.
    std::weak_ptr<NetAuthenticationDialog> weak = gShown;
    RunLoop::main().perform(
        [weak] {
            // The dialog may be gone or dismissed by the time this task runs. The weak pointer
            // covers the first case and dismissed_ the second, so a closing dialog doesn't take
            // the focus back.
            auto d = weak.lock();
            if (d && !d->dismissed_) d->usernameField()->becomeFirstResponder();
        },
        commonModes());
}

void NetAuthenticationDialog::dismiss() {
    if (gShown) gShown->dismissDialog();
}

// Does nothing if another dialog came up between the posting of this task and its run; the queue
// then waits until that dialog disappears.
void NetAuthenticationDialog::presentNextDialog() {
    if (gShown || gWaiting.empty()) return;
    auto next = gWaiting.front();
    // Taken off the queue before presenting, so the request isn't both shown and waiting.
    gWaiting.pop_front();
    presentAuthenticationDialogForRequest(next);
}

NetAuthenticationDialog::NetAuthenticationDialog(NetHTTPRequestPtr request, Type type)
    : request_(std::move(request)), type_(type) {}

NetAuthenticationDialog::~NetAuthenticationDialog() { NotificationCenter::defaultCenter().removeObserver(this); }

bool NetAuthenticationDialog::usesDomain() const {
    // Only NTLM asks for a domain.
    std::string scheme = type_ == ProxyLogin ? request_->proxyAuthenticationScheme() : request_->authenticationScheme();
    return scheme == "NTLM";
}

std::string NetAuthenticationDialog::footerText() const {
    auto url = request_->url();
    // A missing URL counts as not https, so Basic without a URL gets the first text, while Basic
    // over https falls through to the second.
    bool https = url && lowered(url->scheme()) == "https";
    // Both dialog types speak of the server's scheme.
    if (request_->authenticationScheme() == "Basic" && !https) return "Password will be sent in the clear.";
    return "Password will be sent securely.";
}

// Builds the dialog's content from scratch, so a repeated call replaces the old bar, fields and
// table instead of stacking new ones on them.
void NetAuthenticationDialog::show() {
    auto v = view();
    // Loops over a copy of the list, because removing a view changes the list it is in.
    for (auto sub : std::vector<std::shared_ptr<View>>(v->subviews())) sub->removeFromSuperview();
    Rect frame = Screen::applicationFrame();
    v->setFrame(frame);
    auto bar = bar_ = std::make_shared<NavigationBar>(Rect{0, 0, frame.size.width, kBarHeight});
    bar->setAutoresizingMask(AutoresizingFlexibleWidth);
    std::string host =
        type_ == ProxyLogin ? request_->options().proxyHost : (request_->url() ? request_->url()->host() : "");
    auto item = std::make_shared<NavigationItem>(host);
    setTitle(host);
    // The button handlers hold the dialog weakly. The dialog owns the bar, which leads to the
    // handlers, so a strong pointer in them would form a cycle and keep the dialog alive.
    std::weak_ptr<NetAuthenticationDialog> weak = std::static_pointer_cast<NetAuthenticationDialog>(shared_from_this());
    item->setLeftBarButtonItem(BarButtonItem::withSystemItem(BarButtonItem::SystemItem::Cancel, [weak](BarButtonItem&) {
        if (auto self = weak.lock()) self->cancelAuthenticationFromDialog();
    }));
    item->setRightBarButtonItem(BarButtonItem::withTitle("Login", BarButtonItem::Style::Done, [weak](BarButtonItem&) {
        if (auto self = weak.lock()) self->loginWithCredentialsFromDialog();
    }));
    bar->setItems(item, nullptr);
    v->addSubview(bar);
    showTitle();

    fields_.clear();
    // The domain field is made even when no row shows it, so loginWithCredentialsFromDialog can
    // read all three without a null check. The order must match the indexes textFieldInRow
    // returns.
    for (int i = 0; i < 3; ++i) {
        auto f = std::make_shared<TextField>();
        f->setAutocapitalizationType(AutocapitalizationType::None);
        f->setAutocorrectionType(AutocorrectionType::No);
        f->setPlaceholder(i == 0 ? "User" : i == 1 ? "Password" : "Domain");
        f->setSecureTextEntry(i == 1);
        fields_.push_back(f);
    }
    tableView_ = std::make_shared<TableView>(Rect{0, kBarHeight, frame.size.width, frame.size.height - kBarHeight},
                                             TableView::Style::Grouped);
    tableView_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    tableView_->setAllowsSelection(false);
    auto self = std::static_pointer_cast<NetAuthenticationDialog>(shared_from_this());
    tableView_->setDataSource(std::weak_ptr<TableViewDataSource>(self));
    tableView_->setDelegate(std::weak_ptr<TableViewDelegate>(self));
    v->addSubview(tableView_);

    // Registers once per dialog, so a second show() doesn't make each notification run its handler
    // twice.
    if (!observingRotation_) {
        observingRotation_ = true;
        NotificationCenter::defaultCenter().addObserver(std::weak_ptr<const void>(self),
                                                        kDeviceOrientationDidChangeNotification, nullptr,
                                                        [weak](const Notification&) {
                                                            if (auto s = weak.lock()) s->orientationChanged();
                                                        });
        NotificationCenter::defaultCenter().addObserver(std::weak_ptr<const void>(self), kKeyboardWillShowNotification,
                                                        nullptr, [weak](const Notification& n) {
                                                            if (auto s = weak.lock()) s->keyboardWillShow(n);
                                                        });
    }
}

// Sets the prompt above the title in portrait only. In landscape the empty string clears an
// earlier prompt, which leaves more height for the table.
void NetAuthenticationDialog::showTitle() {
    auto item = bar_ ? bar_->topItem() : nullptr;
    if (!item) return;
    std::string prompt;
    if (portrait())
        prompt = type_ == ProxyLogin ? "Login to this secure proxy server." : "Login to this secure server.";
    item->setPrompt(prompt);
}

void NetAuthenticationDialog::keyboardWillShow(const Notification& n) {
    // A tablet's form sheet stays clear of the keyboard; a phone's table scrolls above it.
    if (isPad() || !tableView_) return;
    double height = rectFromValue(n.userInfo.get(kKeyboardFrameEndUserInfoKey)).size.height;
    EdgeInsets insets = tableView_->contentInset();
    // Replaces the bottom inset instead of adding to it, so repeated keyboard notifications don't
    // pile up.
    insets.bottom = height;
    tableView_->setContentInset(insets);
    EdgeInsets indicators = tableView_->scrollIndicatorInsets();
    indicators.bottom = height;
    tableView_->setScrollIndicatorInsets(indicators);
}

void NetAuthenticationDialog::orientationChanged() {
    if (dismissed_) return;
    showTitle();
    // A tablet's form sheet turns with its presenter; a phone's dialog turns itself.
    if (!isPad()) {
        double angle = 0;
        bool landscape = false;
        switch (Device::orientation()) {
            case DeviceOrientation::PortraitUpsideDown: angle = M_PI; break;
            case DeviceOrientation::LandscapeRight:
                angle = -M_PI / 2;
                landscape = true;
                break;
            case DeviceOrientation::LandscapeLeft:
                angle = M_PI / 2;
                landscape = true;
                break;
            default: break;
        }
        Rect app = Screen::applicationFrame();
        auto v = view();
        Animation::animate(0.3, [&] {
            v->setTransform(AffineTransform::rotation(angle));
            // A quarter turn swaps the sides, so the bounds are given in the dialog's own
            // unrotated axes. With an application frame of 320 by 460 at (0, 20), landscape bounds
            // are 460 by 320 and the centre is (160, 250), which covers the frame once rotated.
            // Bounds and centre are set, not the frame, because a frame isn't meaningful under a
            // rotation.
            v->setBounds(
                {0, 0, landscape ? app.size.height : app.size.width, landscape ? app.size.width : app.size.height});
            v->setCenter({app.origin.x + app.size.width / 2, app.origin.y + app.size.height / 2});
        });
    }
    // Has the rows laid out again at the new width; typed text survives because the fields live in
    // fields_, not in the cells.
    if (tableView_) tableView_->reloadData();
}

// Maps a table position to a field: (row 0, section 0) is the user, (1, 0) the password and (0, 1)
// the domain. Other rows of these sections, later sections and calls made before show() give null.
std::shared_ptr<TextField> NetAuthenticationDialog::textFieldInRow(int row, int section) const {
    std::size_t i = section == 0 ? static_cast<std::size_t>(row) : 2;
    if (section > 1 || row > 1 || (section == 1 && row != 0) || i >= fields_.size()) return nullptr;
    return fields_[i];
}

// The second section exists only for NTLM and holds the single domain row.
int NetAuthenticationDialog::numberOfSectionsInTableView(TableView&) { return usesDomain() ? 2 : 1; }

int NetAuthenticationDialog::numberOfRowsInSection(TableView&, int section) { return section == 0 ? 2 : 1; }

std::shared_ptr<TableViewCell> NetAuthenticationDialog::cellForRowAtIndexPath(TableView& table, IndexPath ip) {
    auto cell = std::make_shared<TableViewCell>();
    cell->setSelectionStyle(TableViewCell::SelectionStyle::None);
    auto field = textFieldInRow(ip.row, ip.section);
    if (!field) return cell;
    // The field may still sit in a cell from an earlier load, so it is detached before it moves
    // into the new one.
    field->removeFromSuperview();
    Rect r = table.rectForRowAtIndexPath(ip);
    // Leaves a 10 point margin on each side: a row of 320 by 44 gives a field of 300 by 24.
    field->setFrame({10, 10, r.size.width - 20, r.size.height - 20});
    cell->contentView()->addSubview(field);
    return cell;
}

std::optional<double> NetAuthenticationDialog::heightForHeaderInSection(TableView&, int section) {
    if (section != 0) return 0.0;
    return isPad() ? 54.0 : 30.0;
}

std::optional<double> NetAuthenticationDialog::heightForFooterInSection(TableView& table, int section) {
    // The footer belongs to the last section, which is section 1 with a domain row and section 0
    // without. viewForFooterInSection uses the same test, and the two must agree.
    return section == numberOfSectionsInTableView(table) - 1 ? 30.0 : 0.0;
}

std::shared_ptr<View> NetAuthenticationDialog::viewForHeaderInSection(TableView& table, int section) {
    if (section != 0) return nullptr;
    auto realm = type_ == ProxyLogin ? request_->proxyAuthenticationRealm() : request_->authenticationRealm();
    if (!realm || realm->empty()) return nullptr;
    auto label = std::make_shared<Label>(Rect{10, 0, table.bounds().size.width - 20, 30});
    label->setText(*realm);
    return label;
}

std::shared_ptr<View> NetAuthenticationDialog::viewForFooterInSection(TableView& table, int section) {
    if (section != numberOfSectionsInTableView(table) - 1) return nullptr;
    auto label = std::make_shared<Label>(Rect{10, 0, table.bounds().size.width - 20, 30});
    label->setText(footerText());
    return label;
}

// Returns a separate list, so callers can erase from the queue while looping over it. If the
// dialog's request has no URL, nothing can be matched and the list holds that request alone.
std::vector<NetHTTPRequestPtr> NetAuthenticationDialog::requestsRequiringTheseCredentials() const {
    std::vector<NetHTTPRequestPtr> out;
    auto mine = request_->url();
    for (const auto& r : gWaiting) {
        // Keeps server and proxy challenges apart, so a proxy password isn't handed to a request
        // that needs a server login.
        if (r->authenticationNeeded() != request_->authenticationNeeded()) continue;
        auto theirs = r->url();
        if (!mine || !theirs) continue;
        // Host and scheme are compared without regard to ASCII case, so "Example.com" matches
        // "example.com"; the port must be equal.
        if (lowered(theirs->host()) != lowered(mine->host()) || theirs->port() != mine->port() ||
            lowered(theirs->scheme()) != lowered(mine->scheme()))
            continue;
        bool proxy = type_ == ProxyLogin;
        auto a = proxy ? r->proxyAuthenticationRealm() : r->authenticationRealm();
        auto b = proxy ? request_->proxyAuthenticationRealm() : request_->authenticationRealm();
        // Realms must match exactly. Two requests without a realm match each other, but one with a
        // realm and one without don't.
        if (a != b) continue;
        out.push_back(r);
    }
    out.push_back(request_);
    return out;
}

// Reads the fields once, then gives the same values to each matching request, so one login can
// answer several waiting requests.
void NetAuthenticationDialog::loginWithCredentialsFromDialog() {
    std::string user = usernameField()->text();
    std::string password = passwordField()->text();
    std::string domain = domainField()->text();
    bool withDomain = usesDomain();
    for (const auto& r : requestsRequiringTheseCredentials()) {
        if (type_ == ProxyLogin) {
            r->setProxyUsername(user);
            r->setProxyPassword(password);
            if (withDomain) r->setProxyDomain(domain);
        } else {
            r->setUsername(user);
            r->setPassword(password);
            if (withDomain) r->setDomain(domain);
        }
        // Comes after the setters, since the retry is to use the values just stored.
        r->retryUsingSuppliedCredentials();
        // An answered request leaves the queue, or it would get a dialog of its own later.
        std::erase(gWaiting, r);
    }
    dismissDialog();
}

void NetAuthenticationDialog::cancelAuthenticationFromDialog() {
    for (const auto& r : requestsRequiringTheseCredentials()) {
        r->cancelAuthentication();
        std::erase(gWaiting, r);
    }
    dismissDialog();
}

void NetAuthenticationDialog::dismissDialog() {
    if (dismissed_) return;
    // Set before the dismissal starts, so a second call returns early and rotation or focus
    // handling leaves the closing dialog alone.
    dismissed_ = true;
    if (auto f = usernameField()) f->resignFirstResponder();
    if (auto f = passwordField()) f->resignFirstResponder();
    if (presentingViewController()) {
        dismissViewControllerAnimated(true);
    } else {
        // A dialog that isn't presented has no dismissal to report its disappearance, so the
        // clean-up runs directly; otherwise gShown would stay set and later requests would only
        // queue.
        viewDidDisappear(false);
    }
}

void NetAuthenticationDialog::viewDidDisappear(bool) {
    // Only the dialog on record may clear the state, so a repeated or late call can't remove its
    // successor.
    if (gShown.get() != this) return;
    // gShown may hold the last reference; this copy keeps the object alive until the method
    // returns.
    auto keep = gShown;
    gShown.reset();
    NotificationCenter::defaultCenter().removeObserver(this);
    // The next waiting request gets its dialog on the next turn of the loop.
    RunLoop::main().perform([] { presentNextDialog(); }, commonModes());
}
