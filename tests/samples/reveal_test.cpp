// feedback_reveal on a private session bus (run under dbus-run-session): the file
// manager stand-in records what it was asked to show; without it, the opener runs
// with the data directory, inherits none of our descriptors and is reaped.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "samples/samples.h"
#include "support/files.h"

namespace orv::samples::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Polls until `ready` holds; a guard against a hang, not a speed goal.
bool eventually(const std::function<bool()>& ready) {
  for (int i = 0; i < 600; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return ready();
}

class Reveal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
    data_ = root_ / "data dir \xc3\xa9";  // a blank and a non-ASCII letter, escaped in the URI
    fs::create_directories(data_);
    opener_ = root_ / "opener";
    std::ofstream(opener_) << "#!/usr/bin/python3\n"
                              "import json, os, sys\n"
                              "fds = sorted(int(x) for x in os.listdir('/proc/self/fd'))\n"
                              "rec = os.environ['ORV_OPENER_RECORD']\n"
                              "with open(rec + '.part', 'w') as f:\n"
                              "    json.dump({'argv': sys.argv[1:], 'fds': fds, 'pid': os.getpid()}, f)\n"
                              "os.rename(rec + '.part', rec)\n";
    fs::permissions(opener_, fs::perms(0755));
    ::setenv("ORV_OPENER_RECORD", (root_ / "opened.json").c_str(), 1);
  }

  void TearDown() override {
    if (standin_ > 0) {
      ::kill(standin_, SIGTERM);
      ::waitpid(standin_, nullptr, 0);
    }
  }

  void start_file_manager() {
    const fs::path record = root_ / "calls.jsonl";
    standin_ = ::fork();
    ASSERT_GE(standin_, 0);
    if (standin_ == 0) {
      ::execl("/usr/bin/python3", "python3", FILE_MANAGER_STANDIN, record.c_str(), nullptr);
      ::_exit(127);
    }
    ASSERT_TRUE(eventually([&] { return read_file(record).find("\"ready\"") != std::string::npos; }));
  }

  std::vector<nlohmann::json> calls() {
    std::vector<nlohmann::json> out;
    std::istringstream in(read_file(root_ / "calls.jsonl"));
    for (std::string l; std::getline(in, l);) {
      auto j = nlohmann::json::parse(l);
      if (!j.contains("ready")) out.push_back(j);
    }
    return out;
  }

  // Reveals and waits until the work has been handed on.
  void reveal() {
    auto done = std::make_shared<std::promise<void>>();
    RevealOptions opts;
    opts.opener = opener_.string();
    opts.done = [done] { done->set_value(); };
    auto out = feedback_reveal(data_, opts);
    EXPECT_TRUE(out.ok());
    EXPECT_EQ(out ? out.value() : out.error().message, "null");
    ASSERT_EQ(done->get_future().wait_for(60s), std::future_status::ready);
  }

  std::string dir_uri() const { return "file://" + root_.string() + "/data%20dir%20%C3%A9"; }

  test_support::TempDir tmp_{"orv-reveal-"};
  fs::path root_ = tmp_.path(), data_, opener_;
  pid_t standin_ = -1;
};

TEST_F(Reveal, AsksTheFileManagerForTheFolderThenForTheFile) {
  start_file_manager();
  reveal();  // before the first save
  Sample s;
  s.source = "Notes";
  s.reading = "low";
  s.correction = "high";
  s.text = "t";
  ASSERT_TRUE(feedback_save(data_, s).ok());
  reveal();
  auto got = calls();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (nlohmann::json{{"method", "ShowFolders"}, {"uris", {dir_uri()}}, {"startup", ""}}));
  EXPECT_EQ(got[1], (nlohmann::json{
                        {"method", "ShowItems"}, {"uris", {dir_uri() + "/feedback/samples.jsonl"}}, {"startup", ""}}));
  EXPECT_FALSE(fs::exists(root_ / "opened.json"));
}

TEST_F(Reveal, WithoutAFileManagerTheOpenerGetsTheFolderAndIsReaped) {
  // A descriptor of ours without close-on-exec that the opener must not see.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  ASSERT_EQ(::dup2(leaked, 50), 50);
  ::close(leaked);
  reveal();
  const fs::path rec = root_ / "opened.json";
  ASSERT_TRUE(eventually([&] { return fs::exists(rec); }));
  ::close(50);
  auto opened = nlohmann::json::parse(read_file(rec));
  EXPECT_EQ(opened.at("argv"), (nlohmann::json{data_.string()}));
  for (int fd : opened.at("fds")) EXPECT_NE(fd, 50);
  // Gone from the process table once it ends: reaped, never a zombie.
  const fs::path proc = "/proc/" + std::to_string(opened.at("pid").get<int>());
  EXPECT_TRUE(eventually([&] { return !fs::exists(proc); }));

  // With a saved sample, the opener gets the folder that holds the file.
  Sample s;
  s.source = "Notes";
  s.reading = "low";
  s.correction = "high";
  s.text = "t";
  ASSERT_TRUE(feedback_save(data_, s).ok());
  fs::remove(rec);
  reveal();
  ASSERT_TRUE(eventually([&] { return fs::exists(rec); }));
  EXPECT_EQ(nlohmann::json::parse(read_file(rec)).at("argv"), (nlohmann::json{(data_ / "feedback").string()}));

  // An opener that cannot be started is no failure.
  RevealOptions missing;
  missing.opener = (root_ / "no-such-opener").string();
  auto done = std::make_shared<std::promise<void>>();
  missing.done = [done] { done->set_value(); };
  EXPECT_TRUE(feedback_reveal(data_, missing).ok());
  EXPECT_EQ(done->get_future().wait_for(60s), std::future_status::ready);
}

}  // namespace
}  // namespace orv::samples::testing
