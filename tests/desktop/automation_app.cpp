// A minimal program on the GTK backend for the WebDriver test: one window showing a
// page, an "echo" command, and an exit when the window closes.
#include <cstdio>

#include "desktop/app.h"
#include "desktop/gtk/gtk_backend.h"

namespace orv_automation_page {
std::span<const orv::desktop::Asset> assets();
}

int main() {
  using namespace orv::desktop;
  auto backend = make_gtk_backend();
  if (!backend) {
    std::fprintf(stderr, "%s\n", backend.error().message.c_str());
    return 1;
  }
  Context ctx;
  ctx.identity = Identity{"Automation", "1.0", "com.example.orvella-automation", "automation"};
  WindowOptions w;
  w.label = "main";
  w.title = "automation";
  ctx.windows.push_back(w);
  ctx.csp = "default-src 'self'";
  ctx.grants.push_back(Grant{{"main"}, {PageOp::invoke, PageOp::listen}});
  ctx.assets = orv_automation_page::assets();
  Builder b;
  b.on_command([](App&, const Invocation& i, const Reply& r) {
     if (i.name != "echo") return false;
     r.ok(std::get<std::string>(i.args));
     return true;
   }).on_window_event([](Window&, WindowEvent& e) {
    if (e.kind() == WindowEventKind::Destroyed) std::exit(0);
  });
  auto app = b.build(ctx, backend.value());
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().message.c_str());
    return 1;
  }
  std::exit(app.value()->run());
}
