// How the shell sets up WebKitGTK for its page: the "ov" scheme and the web view's settings.
// Also used by the WebKitGTK typing benchmark, so it measures the page as the shell runs it.
#pragma once
#include <webkit2/webkit2.h>

namespace ov_webview::detail {

// Registers the "ov" scheme on a context, answered by `handler`. Secure, so the page is a secure
// context (crypto.randomUUID, WebAssembly); CORS-enabled, so the page at ov://app may fetch ov://ipc.
void register_ov_scheme(WebKitWebContext* context, WebKitURISchemeRequestCallback handler, gpointer data);

// New settings for the page's web view (the caller owns the reference): no windows opened by
// script, no back-forward gestures, no file access from file URLs; developer tools as asked.
// OV_WEBVIEW_CONSOLE=1 writes the page's console to standard output.
WebKitSettings* new_page_settings(bool developer_tools);

}  // namespace ov_webview::detail
