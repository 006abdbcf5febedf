// Events sent to a page before it listens: one sent while the window's page is still
// loading, one after its bridge is there but before the page registers its listener.
// Both reach the listener when it comes, in order (a real WebKitGTK page under Xvfb).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <glib.h>

#include "desktop/app.h"
#include "desktop/gtk/gtk_backend.h"

namespace orv_test_page {
std::span<const orv::desktop::Asset> assets();
}

namespace orv::desktop {
namespace {

TEST(GtkBackend, EventsSentBeforeThePageListensAreKeptForIt) {
  Context ctx;
  ctx.identity = Identity{"Events", "1.0", "com.example.orvella-events", "events"};
  WindowOptions main;
  main.label = "main";
  main.title = "events";
  main.url = "late.html";
  main.visible = false;
  ctx.windows.push_back(main);
  ctx.csp = "default-src 'self'";
  ctx.grants.push_back(Grant{{"main"}, {"invoke", "listen"}});
  ctx.assets = orv_test_page::assets();

  auto backend = make_gtk_backend();
  ASSERT_TRUE(backend.ok()) << backend.error();
  nlohmann::json got;
  Builder b;
  b.on_command([&](App& app, const Invocation& inv, const Reply& r) {
    if (inv.name == "hello") {
      app.emit_to("main", "front-text", R"({"n":2})");
      return r.ok("null"), true;
    }
    if (inv.name == "got") {
      got = nlohmann::json::parse(inv.args_json)["got"];
      r.ok("null");
      app.exit(0);
      return true;
    }
    return false;
  });
  b.setup([](App& app) -> Result<void> {
    // The window exists; its page has not loaded yet.
    app.emit_to("main", "front-text", R"({"n":1})");
    return {};
  });
  auto built = b.build(ctx, backend.value());
  ASSERT_TRUE(built.ok()) << built.error();
  auto& app = *built.value();
  // Not a timing check: only keeps a broken page from hanging the suite.
  g_timeout_add_seconds(
      60, [](gpointer a) { static_cast<App*>(a)->exit(99); return G_SOURCE_REMOVE; }, &app);
  ASSERT_EQ(app.run(), 0) << "the page never reported";
  EXPECT_EQ(got, nlohmann::json::parse(R"([{"n":1},{"n":2}])"));
}

}  // namespace
}  // namespace orv::desktop
