// Starting other programs: what is reported, what the child gets, and that it is reaped.
#include "core/spawn.h"
#include "support/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace orv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the whole file; a missing file gives an empty string, which then fails the content checks.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class SpawnTest : public ::testing::Test {
 protected:
  // Runs `argv` and waits for the one report.
  ChildOutcome run(const std::vector<std::string>& argv, ChildOptions opts = {}) {
    // Only the first report fulfils the promise; a second set_value would throw, hence the call
    // counter.
    std::promise<ChildOutcome> got;
    auto f = got.get_future();
    int calls = 0;
    start_child(argv, opts, [&](const ChildOutcome& o) {
      if (++calls == 1) got.set_value(o);
    });
    EXPECT_EQ(f.wait_for(60s), std::future_status::ready);
    return f.get();
  }

  // root_ is declared after tmp_, so it is initialised from an existing directory.
  test_support::TempDir tmp_{"orv-spawn-"};
  fs::path root_ = tmp_.path();
};

TEST_F(SpawnTest, ReportsHowTheChildFared) {
  using K = ChildOutcome::Kind;
  struct Case {
    std::vector<std::string> argv;
    K kind;
    int code;
    int signal;
    std::string text;
  } cases[] = {
      {{"/bin/sh", "-c", "exit 0"}, K::ended, 0, 0, "exited with status 0"},
      {{"/bin/sh", "-c", "exit 3"}, K::ended, 3, 0, "exited with status 3"},
      {{"/bin/sh", "-c", "kill -9 $$"}, K::ended, -1, 9, "was ended by signal 9"},
      {{"/bin/sh", "-c", "sleep 5"}, K::running, -1, 0, ""},
      {{"orv-no-such-program-here"}, K::not_started, -1, 0, "No such file or directory (os error 2)"},
      {{}, K::not_started, -1, 0, "No such file or directory (os error 2)"},
  };
  ChildOptions opts;
  // Longer than nothing and shorter than sleep 5, so the sleeping child is reported as still
  // running.
  opts.grace = 1500ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.empty() ? std::string("(empty)") : c.argv.back());
    auto o = run(c.argv, opts);
    EXPECT_EQ(o.kind, c.kind);
    if (c.kind == K::ended) {
      EXPECT_EQ(o.exit_code, c.code);
      EXPECT_EQ(o.signal, c.signal);
      EXPECT_EQ(o.describe_end(), c.text);
      // The signal case has code -1, so ended_well must be false for it.
      EXPECT_EQ(o.ended_well(), c.code == 0);
    }
    if (c.kind == K::not_started) {
      EXPECT_EQ(o.error, c.text);
    }
  }
}

TEST_F(SpawnTest, ChildGetsItsArgumentsAndNoneOfOurDescriptorsAndIsReaped) {
  // A descriptor of ours that a careless library might leave inheritable.
  const int ours = open((root_ / "ours").c_str(), O_CREAT | O_RDWR, 0600);
  // Above 0..2, so the child's /proc fd check cannot hit one of its standard streams.
  ASSERT_GE(ours, 3);
  // We ignore SIGPIPE; the child must not inherit that.
  struct sigaction old {};
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  // The old disposition is saved and put back at the end of the test.
  sigaction(SIGPIPE, &ign, &old);
  const fs::path out = root_ / "out";
  // The child writes its arguments joined by '|', whether our descriptor is open in it, where its
  // stderr points, its SigIgn mask and its pid into a .part file, renamed into place only when
  // complete; the final stderr line gives quiet mode something to swallow.
  const std::string script = "printf '%s|' \"$@\" > " + out.string() +
                             ".part; "
                             "if [ -e /proc/$$/fd/" +
                             std::to_string(ours) + " ]; then echo inherited; else echo closed; fi >> " + out.string() +
                             ".part; "
                             "readlink /proc/$$/fd/2 >> " +
                             out.string() +
                             ".part; "
                             "grep '^SigIgn' /proc/$$/status >> " +
                             out.string() +
                             ".part; "
                             "echo $$ >> " +
                             out.string() + ".part; mv " + out.string() + ".part " + out.string() +
                             "; "
                             "echo to-stderr >&2";
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet);
    fs::remove(out);
    ChildOptions opts;
    opts.quiet = quiet;
    // "sh" becomes $0; the space, semicolon and $HOME must reach the child literally, with no
    // shell expansion, as the first check shows.
    auto o = run({"/bin/sh", "-c", script, "sh", "a b", "--x;y", "$HOME"}, opts);
    EXPECT_TRUE(o.ended_well()) << o.describe_end();
    const std::string got = slurp(out);
    EXPECT_TRUE(got.starts_with("a b|--x;y|$HOME|closed\n")) << got;
    // Quiet: its messages go nowhere; otherwise they are ours.
    EXPECT_EQ(got.find("\n/dev/null\n") != std::string::npos, quiet) << got;
    // SIGPIPE is signal 13: bit 12 of the ignored mask.
    const auto sigign = got.substr(got.find("SigIgn:") + 7);
    EXPECT_EQ(std::stoull(sigign, nullptr, 16) & (1ull << 12), 0u) << sigign;
    // Reaped: no zombie stays behind.
    const std::string proc = "/proc/" + std::to_string(std::stoi(got.substr(got.rfind('\n', got.size() - 2) + 1)));
    // Polls for up to 600 × 20 ms = 12 s, because an unreaped zombie keeps its /proc entry.
    for (int i = 0; i < 600 && fs::exists(proc); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(fs::exists(proc));
  }
  sigaction(SIGPIPE, &old, nullptr);
  close(ours);
}

}  // namespace
}  // namespace orv
