// A small application context for tests of the framework and of what stands on it.
#pragma once

#include "desktop/context.hpp"

namespace desktop::testing {

// Builds a context with one hidden window labelled "main", a policy that admits only same-origin
// content, and grants for eight commands, each limited to that window.
inline Context test_context() {
  Context ctx;
  ctx.config.product_name = "Torvane";
  ctx.config.version = "1.0.0";
  ctx.config.identifier = "com.example.desktop-test";
  WindowConfig main;
  main.label = "main";
  main.title = "Torvane";
  main.width = 980;
  main.height = 640;
  main.min_width = 760;
  main.min_height = 480;
  main.center = true;
  main.visible = false;
  ctx.config.windows.push_back(main);
  ctx.config.csp = "default-src 'self'";
  // Version::parse is dereferenced without a check, so this literal must stay a valid version
  // string or the context cannot be built.
  ctx.package_info = {"Torvane", *Version::parse("1.0.0"), "test", "torvane"};
  for (const char* cmd :
       {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
        "plugin:dialog|open", "plugin:dialog|save", "plugin:app|name", "plugin:window|title"}) {
    ctx.permissions.allowed.push_back({cmd, {"main"}});
  }
  return ctx;
}

}  // namespace desktop::testing
