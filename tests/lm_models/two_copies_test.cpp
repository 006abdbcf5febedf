// Two copies of the program on one data directory, each in a process of its own:
// settings writes never show a torn "settings.json", and racing downloads of one
// model never put a wrong file in place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "https_server.h"
#include "lm/download.h"
#include "support.h"

extern char** environ;

namespace orv::lm {
namespace {

using lmtest::random_bytes;
using lmtest::read_file;
using lmtest::sha256_hex;
using lmtest::TempDir;
using lmtest::write_file;
using testhttp::HttpsServer;
using testhttp::Reply;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const BUSY = "Download failed: another copy of Orvella is downloading this file";

// One orv-lm-copy process; its standard output goes to a file.
class Copy {
 public:
  Copy(const std::vector<std::string>& args, const fs::path& out) : out_(out) {
    std::vector<std::string> all{ORV_LM_COPY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Copy() {
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool running() {
    if (done_ || pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      done_ = true;
      status_ = status;
    }
    return !done_;
  }
  // Waits for the end; answers the printed line.
  std::string result() {
    if (pid_ <= 0) return "(not started)";
    if (!done_) {
      ::waitpid(pid_, &status_, 0);
      done_ = true;
    }
    std::string text = read_file(out_);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (!WIFEXITED(status_) || WEXITSTATUS(status_) != 0) text += " (exit status " + std::to_string(status_) + ")";
    return text;
  }

 private:
  fs::path out_;
  pid_t pid_ = -1;
  bool done_ = false;
  int status_ = 0;
};

TEST(TwoCopies, TogglingNeverShowsATornSettingsFile) {
  TempDir tmp;
  const fs::path data = tmp.path() / "data";
  write_file(data / "settings.json", settings_json(false, false));
  const std::string on = settings_json(true, false), off = settings_json(false, false);

  Copy a({"toggle", data.string(), "1500"}, tmp.path() / "a.out");
  Copy b({"toggle", data.string(), "1500"}, tmp.path() / "b.out");
  int reads = 0;
  std::vector<std::string> torn;
  while (a.running() || b.running()) {
    const std::string text = read_file(data / "settings.json");
    ++reads;
    if (text != on && text != off && torn.size() < 5) torn.push_back(text);
  }
  EXPECT_EQ(a.result(), "ok");
  EXPECT_EQ(b.result(), "ok");
  EXPECT_GT(reads, 0);
  EXPECT_EQ(torn, std::vector<std::string>{}) << "after " << reads << " reads";
  EXPECT_EQ(lmtest::settings_temps(data), std::vector<std::string>{});
}

class RacingDownloads : public ::testing::TestWithParam<bool> {};

// Each copy fetches the fast model from the same slow server; the second starts
// either when the first has written most of the file (a copy that truncated the
// file then could never write it whole again before the first one finished) or
// at the same moment.
TEST_P(RacingDownloads, NeverEnableAWrongFile) {
  const bool second_waits = GetParam();
  HttpsServer server;
  TempDir tmp;
  const fs::path data = tmp.path() / "data";
  const fs::path models = data / "models";
  const std::string body = random_bytes(96 * 1024, 7);
  Reply slow;
  const size_t step = body.size() / 16;
  for (size_t at = 0; at < body.size(); at += step) slow.chunks.push_back({body.substr(at, step), 80});
  server.route("/fast.gguf", slow);
  const std::vector<std::string> args{
      "download",      data.string(), server.base() + "/fast.gguf", sha256_hex(body), std::to_string(body.size()),
      server.ca_file()};

  Copy first(args, tmp.path() / "first.out");
  if (second_waits) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    std::error_code ec;
    const std::uintmax_t most = 11 * step;
    auto written = [&] {
      const auto n = fs::file_size(models / "fast.gguf.part", ec);
      return ec ? 0 : n;
    };
    while (std::chrono::steady_clock::now() < end && written() < most) std::this_thread::sleep_for(2ms);
    ASSERT_GE(written(), most) << "the first copy never got that far";
  }
  Copy second(args, tmp.path() / "second.out");
  const std::string r1 = first.result(), r2 = second.result();

  // A copy that sees the other downloading stops; the file in place is the right one.
  const std::vector<std::string> results{r1, r2};
  EXPECT_GE(std::count(results.begin(), results.end(), "ok"), 1) << r1 << " / " << r2;
  for (const auto& r : results) EXPECT_TRUE(r == "ok" || r == BUSY) << r;
  EXPECT_EQ(read_file(models / "fast.gguf"), body);
  EXPECT_FALSE(fs::exists(models / "fast.gguf.part"));
  EXPECT_EQ(read_file(data / "settings.json"), settings_json(true, false));
  // Once the first is writing, the second fails before it sends anything.
  if (second_waits) {
    EXPECT_EQ(r1, "ok");
    EXPECT_EQ(r2, BUSY);
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Start, RacingDownloads, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "second_once_first_writes" : "both_at_once"; });

}  // namespace
}  // namespace orv::lm
