// The framework on GTK 3 and WebKitGTK 4.1 (X11). The page is served from
// torvane://localhost. For tests and debugging only, these environment
// variables change it: TORVANE_WEBDRIVER=1 (or true, yes, on; any letter case)
// lets WebKitWebDriver attach, with WEBKIT_INSPECTOR_SERVER (or
// WEBKIT_INSPECTOR_HTTP_SERVER) set to a numeric loopback address and port,
// 127.0.0.1:PORT or [::1]:PORT; another address is refused with a warning and
// removed, and any other value of TORVANE_WEBDRIVER leaves automation off, with
// every WEBKIT_INSPECTOR* variable removed, so no inspector server listens.
// TORVANE_DEVTOOLS enables the web inspector in the window,
// TORVANE_PAGE_CONSOLE copies the page's console to standard output.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "desktop/app.hpp"

namespace desktop {

// Builds the application: opens the display and starts the plug-ins. With the
// single-instance plug-in, a second launch hands `args` and its working folder
// to the running instance and ends this process with exit code 0.
Result<std::unique_ptr<App>> build_gtk_app(Builder builder, Context context, std::vector<std::string> args);

}  // namespace desktop
