// The Quill sign-in reads redirect addresses that the service (or whatever the
// page navigates to) chooses: the dialog's redirect test and parameters, its
// needle reader, the callback address's parameters and the token lifetime
// must take any text without a crash, and a lifetime always lands on the clock.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Classes/account/social/quill_login_view.h"
#include "Classes/account/social/quill_oauth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    for (const char* redirect : {"open.quill.invalid", "https://open.quill.invalid/cb?x=1"}) {
        if (QuillLoginView::isRedirect(text, redirect)) {
            auto url = platform::URL::parse(text);
            if (!url) abort();  // a redirect is an address
            platform::Value params = QuillLoginView::redirectParameters(*url);
            if (!params.isDictionary()) abort();
            std::optional<std::string> expiresIn;
            if (params.contains("expires_in")) expiresIn = params["expires_in"].stringValue();
            auto now = platform::now();
            if (quillTokenExpiry(expiresIn) <= now) abort();  // never already expired
        }
    }
    QuillLoginView::getStringFromUrl(text, "access_token=");
    QuillLoginView::getStringFromUrl(text, "expires_in=");
    if (!QuillOAuth::parseURLParams(text).isDictionary()) abort();
    if (quillTokenExpiry(text) <= platform::now()) abort();
    return 0;
}
