// The context most GTK tests run: the test page in one hidden window "main", which
// may invoke commands and listen to events, under "default-src 'self'".
#pragma once

#include <span>
#include <string>

#include "desktop/app.h"

namespace orv_test_page {
std::span<const orv::desktop::Asset> assets();
}

namespace orv::desktop::testing {

// `name` names the application (its identifier, and so WebKit's data directories)
// and titles the window; `url` is the page's path in the test page's assets.
inline Context page_context(const std::string& name, const std::string& url) {
  Context ctx;
  ctx.identity = Identity{name, "1.0", "com.example.orvella-" + name, name};
  WindowOptions main;
  main.label = "main";
  main.title = name;
  main.url = url;
  main.visible = false;
  ctx.windows.push_back(main);
  ctx.csp = "default-src 'self'";
  ctx.grants.push_back(Grant{{"main"}, {PageOp::invoke, PageOp::listen}});
  ctx.assets = orv_test_page::assets();
  return ctx;
}

}  // namespace orv::desktop::testing
