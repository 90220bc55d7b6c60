// The Lark authorisation page ends on a redirect whose address the page
// chooses: the redirect test and the parameter reader must take any text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Classes/account/social/lk_authorize_web_view.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    for (const char* redirect : {"http://", "https://lark.example/cb", "corvane://lark"})
        LKAuthorizeWebView::isRedirect(text, redirect);
    platform::Value params = LKAuthorizeWebView::redirectParameters(text);
    if (!params.isDictionary()) abort();
    return 0;
}
