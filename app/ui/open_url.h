#pragma once
// Hands a web address or "mailto:" link to the desktop, without waiting and
// without reporting: nothing shows when no handler opens it.
#include <functional>
#include <string>

namespace tvpn::ui {

// What opens URLs: the toolkit's URL plug-in when the app has one.
using UrlHandler = std::function<void(const std::string& url)>;

// Through `handler`, or through GIO's default handler when it is empty.
void openUrl(const std::string& url, const UrlHandler& handler = {});

}  // namespace tvpn::ui
