#pragma once
// The HTTP-backed page fetcher of the headless web view. Each hop is one GET
// over the URL connection; a redirect is not followed but handed back to the
// view, which offers it to its delegate's shouldStartLoad before it asks for
// it, so an address the page refuses is never contacted. HTTP error pages are
// shown like any page, as a browser does; failures to connect end the load
// with the connection's error. Scripts still do not run: "document.title"
// answers the fetched page's title.
//
// Main thread only.

namespace platform {

// Makes the HTTP-backed fetcher the web views' fetcher (process-wide).
void installHTTPWebPages();

}  // namespace platform
