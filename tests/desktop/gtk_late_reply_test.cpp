// Large replies that come long after the command was sent (a reading on a slow or
// busy machine), each followed at once by another large one, on a real WebKitGTK page
// under Xvfb: the program lives and every invoke settles with its own value. The process
// (and so the web process it starts) is held to two cores with two busy loops on
// them, as on a loaded two-core machine.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include <glib.h>

#include "desktop/app.h"
#include "desktop/gtk/gtk_backend.h"
#include "exit_after.h"
#include "page_context.h"

namespace orv::desktop {
namespace {

using nlohmann::json;

constexpr int kRounds = 10;
constexpr auto kHeld = std::chrono::seconds(15);

// Holds this process, and everything it starts from now on, to (at most) two of its
// cores, and keeps one busy loop per core running on them until destroyed.
class BusyCores {
 public:
  BusyCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    cpu_set_t two;
    CPU_ZERO(&two);
    int n = 0;
    for (int c = 0; c < CPU_SETSIZE && n < 2; ++c)
      if (CPU_ISSET(c, &allowed)) CPU_SET(c, &two), ++n;
    if (sched_setaffinity(0, sizeof two, &two) != 0) return;
    const pid_t parent = getpid();
    for (int i = 0; i < n; ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test that crashed
        if (getppid() != parent) _exit(0);
        for (;;) asm volatile("" ::: "memory");
      }
      if (pid > 0) spinners_.push_back(pid);
    }
  }
  ~BusyCores() {
    for (pid_t p : spinners_) kill(p, SIGKILL);
    for (pid_t p : spinners_) waitpid(p, nullptr, 0);
  }

 private:
  std::vector<pid_t> spinners_;
};

// About 100 KB of JSON shaped like a reading's result.
std::string big_reply(int round, const std::string& kind) {
  std::string s = "{\"kind\":\"" + kind + "\",\"round\":" + std::to_string(round) + ",\"ll\":-2.5,\"tokens\":[";
  for (int i = 0; s.size() < 100 * 1024; ++i) {
    if (i) s += ',';
    s += "{\"s\":" + std::to_string(i * 4) + ",\"e\":" + std::to_string(i * 4 + 3) + ",\"ll\":-" +
         std::to_string(i % 97) + ".125}";
  }
  return s + "]}";
}

TEST(GtkBackend, LateRepliesFollowedByLargeOnesAllSettle) {
  BusyCores busy;  // before GTK starts any thread or the web process

  Context ctx = testing::page_context("late", "late_reply.html?rounds=" + std::to_string(kRounds));

  auto backend = make_gtk_backend();
  ASSERT_TRUE(backend.ok()) << backend.error().message;
  // Each round's two replies: the late one (a long reading's result) and the one
  // that follows it at once.
  std::vector<std::string> held, bigs;
  for (int i = 0; i < kRounds; ++i) {
    held.push_back(big_reply(i, "held"));
    bigs.push_back(big_reply(i, "big"));
  }
  json got;
  Builder b;
  b.on_command([&](App& app, const Invocation& inv, const Reply& r) {
    if (inv.name == "held") {
      // Answered from a worker, as a reading is.
      int round = json::parse(std::get<std::string>(inv.args))["round"];
      app.spawn_blocking([r, text = held.at(round)] {
        std::this_thread::sleep_for(kHeld);
        r.ok(text);
      });
      return true;
    }
    if (inv.name == "big") return r.ok(bigs.at(json::parse(std::get<std::string>(inv.args))["round"].get<int>())), true;
    if (inv.name == "done") {
      got = json::parse(std::get<std::string>(inv.args))["got"];
      r.ok("null");
      app.exit(0);
      return true;
    }
    return false;
  });
  auto built = b.build(ctx, backend.value());
  ASSERT_TRUE(built.ok()) << built.error().message;
  auto& app = *built.value();
  orv::desktop::testing::exit_after(app, kRounds * 15 + 300);
  ASSERT_EQ(app.run(), 0) << "the page never finished its rounds";

  // What the page saw of each reply: its kind, round, number of tokens and last token.
  auto seen = [](const std::string& text) {
    json v = json::parse(text);
    return json(
        {{"kind", v["kind"]}, {"round", v["round"]}, {"tokens", v["tokens"].size()}, {"last", v["tokens"].back()}});
  };
  ASSERT_EQ(got.size(), size_t(kRounds)) << got.dump();
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_EQ(got[i]["held"], seen(held[i])) << i;
    EXPECT_EQ(got[i]["big"], seen(bigs[i])) << i;
  }
}

}  // namespace
}  // namespace orv::desktop
