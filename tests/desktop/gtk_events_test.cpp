// Events sent to a page before it listens: one sent while the window's page is still
// loading, one after its bridge is there but before the page registers its listener.
// Both reach the listener when it comes, in order (a real WebKitGTK page under Xvfb).
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include <glib.h>
#include <gtk/gtk.h>

#include "desktop/app.h"
#include "desktop/gtk/gtk_backend.h"
#include "exit_after.h"
#include "page_context.h"

namespace orv::desktop {
namespace {

TEST(GtkBackend, EventsSentBeforeThePageListensAreKeptForIt) {
  Context ctx = testing::page_context("events", "late.html");

  auto backend = make_gtk_backend();
  ASSERT_TRUE(backend.ok()) << backend.error().message;
  nlohmann::json got;
  Builder b;
  b.on_command([&](App& app, const Invocation& inv, const Reply& r) {
    if (inv.name == "hello") {
      app.emit_to("main", "front-text", R"({"n":2})");
      return r.ok("null"), true;
    }
    if (inv.name == "got") {
      got = nlohmann::json::parse(std::get<std::string>(inv.args))["got"];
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
  ASSERT_TRUE(built.ok()) << built.error().message;
  auto& app = *built.value();
  orv::desktop::testing::exit_after(app, 60);
  ASSERT_EQ(app.run(), 0) << "the page never reported";
  EXPECT_EQ(got, nlohmann::json::parse(R"([{"n":1},{"n":2}])"));
}

// Call ids start again with every document: a reply that comes after its document
// was replaced must not settle the new document's call of the same number, and one
// whose window is gone goes nowhere.
TEST(GtkBackend, RepliesGoOnlyToTheDocumentThatAsked) {
  Context ctx;
  ctx.identity = Identity{"Reload", "1.0", "com.example.orvella-reload", "reload"};
  for (const char* label : {"main", "gone"}) {
    WindowOptions w;
    w.label = label;
    w.title = label;
    w.url = std::string("reload.html") + (w.label == "gone" ? "?gone" : "");
    w.visible = false;
    ctx.windows.push_back(w);
  }
  ctx.csp = "default-src 'self'";
  ctx.grants.push_back(Grant{{"main", "gone"}, {PageOp::invoke, PageOp::listen}});
  ctx.assets = orv_test_page::assets();

  auto backend = make_gtk_backend();
  ASSERT_TRUE(backend.ok()) << backend.error().message;
  nlohmann::json report;
  bool gone_closed = false;
  Builder b;
  b.on_command([&](App& app, const Invocation& inv, const Reply& r) {
    if (inv.name == "slow") {
      auto args = nlohmann::json::parse(std::get<std::string>(inv.args));
      // The first document's reply comes once the second has asked under the same id.
      auto wait = std::chrono::milliseconds(args["from"] == "second" ? 3000 : 1000);
      app.spawn_blocking([r, wait, text = args.dump()] {
        std::this_thread::sleep_for(wait);
        r.ok(text);
      });
      if (inv.window == "gone") {
        // Closed as the system would close it, once this message has been handled.
        app.run_on_main([&gone_closed](App& a) {
          GList* all = gtk_window_list_toplevels();
          for (GList* l = all; l; l = l->next)
            if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), "gone") == 0)
              gtk_widget_destroy(GTK_WIDGET(l->data));
          g_list_free(all);
          gone_closed = !a.get_window("gone");
        });
      }
      return true;
    }
    if (inv.name == "noted") return r.ok("null"), true;
    if (inv.name == "report") {
      report = nlohmann::json::parse(std::get<std::string>(inv.args));
      r.ok("null");
      app.exit(0);
      return true;
    }
    return false;
  });
  auto built = b.build(ctx, backend.value());
  ASSERT_TRUE(built.ok()) << built.error().message;
  auto& app = *built.value();
  orv::desktop::testing::exit_after(app, 60);
  ASSERT_EQ(app.run(), 0) << "the page never reported";
  EXPECT_EQ(report, nlohmann::json::parse(R"({"second":{"from":"second"}})"));
  EXPECT_TRUE(gone_closed);
}

// A reply of some megabytes goes to the page in pieces (the main loop would stop for
// as long as WebKit takes over the whole of it): cut inside characters of two to four
// bytes, it still comes whole and exact, and events sent before and after it keep
// their places; an array comes in runs of whole elements that the page parses as they
// come, as ASCII. A byte that is not UTF-8 in a later piece becomes U+FFFD.
TEST(GtkBackend, LongRepliesComeWholeAndInOrderWithEvents) {
  Context ctx = testing::page_context("pieces", "pieces.html");

  auto backend = make_gtk_backend();
  ASSERT_TRUE(backend.ok()) << backend.error().message;
  nlohmann::json report;
  std::size_t reply_bytes = 0;
  Builder b;
  b.on_command([&](App& app, const Invocation& inv, const Reply& r) {
    if (inv.name == "big") {
      // The same strings as the page's own `expected`.
      const char* chars[] = {"a", "\xC3\xA9", "\xE2\x80\xA6", "\xF0\x9F\x98\x80", "\"", "\\", "\n", "\xD0\xB6"};
      int count = nlohmann::json::parse(std::get<std::string>(inv.args))["count"];
      nlohmann::json v = nlohmann::json::array();
      for (int i = 0; i < count; ++i) {
        std::string s;
        for (int k = 0; k < i % 13 + 1; ++k) s += chars[i % 8];
        v.push_back(s + "\xF0\x9F\x98\x80\xE2\x80\xA6");
      }
      std::string text = v.dump();
      reply_bytes = text.size();
      app.emit_to("main", "note", R"({"n":1})");
      r.ok(text);
      app.emit_to("main", "note", R"({"n":2})");
      return true;
    }
    if (inv.name == "bad") {
      // A long string, or an array whose second run has the byte.
      bool runs = nlohmann::json::parse(std::get<std::string>(inv.args))["runs"];
      std::string text = runs ? "[\"" : "\"";
      for (int i = 0; i < 100000; ++i) text += "\xC3\xA9";
      text += runs ? "\",\"\xFF" : "\xFF";
      text += std::string(100000, 'a') + (runs ? "\",\"b\"]" : "\"");
      return r.ok(text), true;
    }
    if (inv.name == "report") {
      report = nlohmann::json::parse(std::get<std::string>(inv.args));
      r.ok("null");
      app.exit(0);
      return true;
    }
    return false;
  });
  auto built = b.build(ctx, backend.value());
  ASSERT_TRUE(built.ok()) << built.error().message;
  auto& app = *built.value();
  orv::desktop::testing::exit_after(app, 120);
  ASSERT_EQ(app.run(), 0) << "the page never reported";
  EXPECT_GT(reply_bytes, std::size_t(2) << 20);
  // Parsed run by run: no text the page parsed came near the whole reply (over 2 MiB).
  EXPECT_LT(report.value("longestParse", 0), 1 << 20);
  report.erase("longestParse");
  EXPECT_EQ(report,
            nlohmann::json::parse(
                R"({"same":true,"length":200000,"order":["note 1","reply","note 2"],"cleaned":true,"ascii":true})"));
}

}  // namespace
}  // namespace orv::desktop
