// The GTK backend with a real WebKitGTK page (under Xvfb and a private session bus):
// the page is served from our scheme under the policy, talks over the bridge, and
// cannot be taken anywhere else. The page runs its own checks and reports them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include <glib.h>

#include "desktop/app.h"
#include "desktop/gtk/gtk_backend.h"
#include "desktop/gtk/gtk_testing.h"
#include "exit_after.h"

namespace orv_test_page {
std::span<const orv::desktop::Asset> assets();
}

namespace orv::desktop {
namespace {

using nlohmann::json;

// A loopback HTTP server that answers every request with "ok" (and lets any origin
// read it), and remembers the paths it was asked for.
class LoopbackServer {
 public:
  LoopbackServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    // WebKit may hold a pre-opened connection that never carries a request.
    int c = conn_.load();
    if (c >= 0) shutdown(c, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::set<std::string> paths() {
    std::lock_guard lock(mu_);
    return paths_;
  }

 private:
  void serve() {
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      conn_ = c;
      if (stop_) shutdown(c, SHUT_RDWR);
      std::string req;
      char buf[4096];
      ssize_t n;
      while (req.find("\r\n\r\n") == std::string::npos && (n = read(c, buf, sizeof buf)) > 0) req.append(buf, n);
      auto sp1 = req.find(' '), sp2 = req.find(' ', sp1 + 1);
      if (sp1 != std::string::npos && sp2 != std::string::npos) {
        std::lock_guard lock(mu_);
        paths_.insert(req.substr(sp1 + 1, sp2 - sp1 - 1));
      }
      std::string resp =
          "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nAccess-Control-Allow-Origin: *\r\n"
          "Content-Length: 2\r\nConnection: close\r\n\r\nok";
      (void)!write(c, resp.data(), resp.size());
      conn_ = -1;
      close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> conn_{-1};
  std::thread thread_;
  std::mutex mu_;
  std::set<std::string> paths_;
};

TEST(GtkBackend, ServesThePageUnderThePolicyAndKeepsItsBridgeToItself) {
  LoopbackServer allowed, foreign;
  const std::string csp =
      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
      "connect-src 'self' " +
      allowed.origin();
  Context ctx;
  ctx.identity = Identity{"Smoke", "1.0", "com.example.orvella-smoke", "smoke"};
  WindowOptions main;
  main.label = "main";
  main.title = "smoke";
  main.url = "index.html?allowed=" + allowed.origin() + "&foreign=" + foreign.origin();
  main.visible = false;  // as the program's main window: the page loads while hidden
  ctx.windows.push_back(main);
  ctx.csp = csp;
  ctx.grants.push_back(
      Grant{{"main"}, {PageOp::invoke, PageOp::listen, PageOp::emit_to, PageOp::open_url, PageOp::start_dragging}});
  ctx.assets = orv_test_page::assets();

  auto backend = make_gtk_backend();
  ASSERT_TRUE(backend.ok()) << backend.error().message;

  json report;
  std::vector<std::string> native_events;
  std::vector<std::pair<std::string, bool>> decisions;
  std::vector<json> alive;
  // The navigation each step attempts; the next step starts once it was refused.
  // Step 1 opens a new window, which the page itself reports on.
  const std::vector<std::string> step_uris = {foreign.origin() + "/navigate", "", "orvella://elsewhere/index.html",
                                              foreign.origin() + "/link", "about:blank"};
  int step = -1;
  App* app_ptr = nullptr;

  set_navigation_observer([&](const std::string& uri, bool ok) {
    decisions.emplace_back(uri, ok);
    if (step >= 0 && step < int(step_uris.size()) && !uri.empty() && uri == step_uris[step] && !ok)
      app_ptr->emit_to("main", "check", std::to_string(step));
  });

  Builder b;
  b.on_command([&](App& app, const Invocation& inv, const Reply& r) {
    if (inv.name == "echo") return r.ok(std::get<std::string>(inv.args)), true;
    if (inv.name == "fail") return r.error("too short"), true;
    if (inv.name == "bytes") return r.ok(std::holds_alternative<RawBytes>(inv.args) ? "\"raw\"" : "\"json\""), true;
    if (inv.name == "emit-ping") {
      // A payload that would break out of any script it were spliced into.
      app.emit_to(inv.window, "ping", R"({"text":"\u2028</script><script>x()</script>'\"`${1}"})");
      return r.ok("null"), true;
    }
    if (inv.name == "report") {
      report = json::parse(std::get<std::string>(inv.args));
      r.ok("null");
      step = 0;
      app.emit_to("main", "step", "0");
      return true;
    }
    if (inv.name == "alive") {
      alive.push_back(json::parse(std::get<std::string>(inv.args)));
      r.ok("null");
      if (++step < int(step_uris.size()))
        app.emit_to("main", "step", std::to_string(step));
      else
        app.exit(0);
      return true;
    }
    return false;
  });
  auto built = b.build(ctx, backend.value());
  ASSERT_TRUE(built.ok()) << built.error().message;
  auto& app = *built.value();
  app_ptr = &app;
  app.listen("to-native",
             [&](App&, const Event& e) { native_events.push_back(e.source + ">" + e.target + ":" + e.payload_json); });

  orv::desktop::testing::exit_after(app, 120);
  int code = app.run();
  set_navigation_observer(nullptr);
  std::string seen;
  for (auto& [u, ok] : decisions) seen += (ok ? " allowed " : " refused ") + u;
  ASSERT_EQ(code, 0) << "the page did not finish; report so far: " << report.dump() << "; navigations:" << seen;

  EXPECT_EQ(report["inApp"], true);
  EXPECT_EQ(report["label"], "main");
  EXPECT_EQ(report["origin"], "orvella://localhost");
  EXPECT_EQ(report["frozen"], true);
  EXPECT_EQ(report["subtle"], true);                   // a secure context
  EXPECT_EQ(report["inlineRan"], false);               // inline script refused
  EXPECT_EQ(report["inlineStyle"], "rgb(255, 0, 0)");  // inline style allowed
  EXPECT_EQ(report["dataImage"], "loaded");
  EXPECT_EQ(report["status"], 200);
  EXPECT_EQ(report["contentType"], "text/html");
  EXPECT_EQ(report["csp"], csp);
  EXPECT_EQ(report["missing"], 404);
  EXPECT_EQ(report["allowedFetch"], "ok");
  EXPECT_EQ(report["foreignFetch"], "refused");
  EXPECT_EQ(report["echo"], json::parse(R"({"a":[1,"x"],"b":null,"u":"\u2028</script>\"'"})"));
  EXPECT_EQ(report["notFound"], "Command nope not found");
  EXPECT_EQ(report["failed"], "too short");
  // A name is matched whole: a NUL or a lone surrogate in it is kept and quoted back.
  EXPECT_EQ(report["nulName"], json({{"rejected", std::string("Command echo\0 not found", 23)}}));
  EXPECT_EQ(report["loneName"], true);
  EXPECT_EQ(report["loneArg"], true);
  // Arguments that cannot be written as JSON are refused with the reason.
  const std::string cannot = "the arguments of command echo cannot be sent: ";
  const std::map<std::string, std::string> exact = {{"fn", "a function cannot be sent"},
                                                    {"symbol", "a symbol cannot be sent"},
                                                    {"node", "a DOM node cannot be sent"},
                                                    {"getter", "no getter"},
                                                    {"topFunction", "a function cannot be sent"}};
  ASSERT_EQ(report["unsendable"].size(), 8u) << report["unsendable"].dump();
  for (const auto& [k, v] : report["unsendable"].items()) {
    ASSERT_TRUE(v.contains("rejected")) << k << ": " << v.dump();
    const std::string text = v["rejected"];
    EXPECT_TRUE(text.starts_with(cannot)) << k << ": " << text;
    if (exact.count(k)) {
      EXPECT_EQ(text, cannot + exact.at(k)) << k;
    }
  }
  EXPECT_EQ(report["proxy"], json::parse(R"({"resolved":{"a":1}})"));
  EXPECT_EQ(report["bytes"], "raw");
  EXPECT_EQ(report["buffer"], "raw");
  EXPECT_EQ(report["ping"], json::parse(R"({"text":"\u2028</script><script>x()</script>'\"`${1}"})"));
  EXPECT_FALSE(report.contains("unlistenedRan"));
  EXPECT_EQ(report["emitTo"], nullptr);
  EXPECT_EQ(native_events, std::vector<std::string>{"main>main:{\"x\":1}"});
  const std::string refused = "0\"refused: the message does not come from the application's page\"";
  EXPECT_EQ(report["direct"], refused);  // without the view's token
  EXPECT_EQ(report["frame"]["hasInternals"], false);
  EXPECT_EQ(report["frame"]["post"], refused);
  EXPECT_EQ(report["links"], json::parse("[true,true,false]"));
  EXPECT_EQ(report["drag"], json::parse("[true,false,false]"));

  // Every attempt to leave the page was refused, and the page stayed.
  ASSERT_EQ(alive.size(), step_uris.size());
  for (size_t i = 0; i < alive.size(); ++i) {
    EXPECT_EQ(alive[i]["n"], int(i));
    EXPECT_EQ(alive[i]["href"], "orvella://localhost/" + main.url);
  }
  EXPECT_EQ(alive[1]["opened"], false);
  for (const auto& uri : step_uris) {
    if (uri.empty()) continue;
    bool refused_it = false;
    for (auto& [u, ok] : decisions) {
      if (u == uri) refused_it = !ok;
    }
    EXPECT_TRUE(refused_it) << uri;
  }
  EXPECT_EQ(allowed.paths(), std::set<std::string>{"/allowed"});
  EXPECT_TRUE(foreign.paths().empty()) << *foreign.paths().begin();
}

}  // namespace
}  // namespace orv::desktop
