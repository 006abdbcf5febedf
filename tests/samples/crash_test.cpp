// Killing the program at any moment loses no sample it answered for and leaves
// no line behind that is neither a sample nor one that was there before.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "samples_fixture.h"

namespace orv::samples::testing {
namespace {

void write_msg(int fd, const std::string& msg) {
  // One small write on a pipe arrives whole.
  ssize_t n;
  do n = ::write(fd, msg.data(), msg.size());
  while (n < 0 && errno == EINTR);
}

// The child: saves, and deletes every other of its own saves, telling the parent
// "S id" once a save has answered and "d id" before a delete starts.
[[noreturn]] void churn(const fs::path& data, int out) {
  std::deque<std::string> mine;
  Sample s;
  s.source = "Crash";
  s.reading = "mixed";
  s.correction = "high";
  s.text = "A sample saved while the process may be killed at any moment.";
  for (unsigned i = 0;; ++i) {
    auto saved = feedback_save(data, s);
    if (saved.ok()) {
      const std::string id = nlohmann::json::parse(saved.value()).get<std::string>();
      mine.push_back(id);
      write_msg(out, "S " + id + "\n");
    }
    if (i % 2 == 1 && !mine.empty()) {
      write_msg(out, "d " + mine.front() + "\n");
      feedback_delete(data, mine.front());
      mine.pop_front();
    }
  }
}

using CrashTest = SamplesDir;

TEST_F(CrashTest, KilledAtRandomMomentsLosesNothingAnswered) {
  const std::vector<std::string> foreign = {
      R"({"v":2,"sample":{"id":"old","text":"kept"}})",
      "# a note written by hand",
      R"(["x",1,"s"])",
  };
  std::string seed;
  for (const auto& l : foreign) seed += l + "\n";
  journal(seed);

  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(0, 6000);
  std::set<std::string> answered, maybe_deleted;
  for (int round = 0; round < 200; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      churn(data_, fds[1]);
    }
    ::close(fds[1]);
    // A third of the rounds count from the start; the others from the child's first
    // answered save or first delete, so that every kind of moment comes up however
    // slow the machine is (on a loaded one, 6 ms may not see a save answered).
    const char* after = round % 3 == 1 ? "S " : round % 3 == 2 ? "d " : nullptr;
    std::string msgs;
    char buf[4096];
    while (after && msgs.find(after) == std::string::npos) {
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      msgs.append(buf, static_cast<std::size_t>(n));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) msgs.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    std::istringstream in(msgs);
    for (std::string kind, id; in >> kind >> id;) (kind == "S" ? answered : maybe_deleted).insert(id);

    const auto listed = listed_ids();
    const std::set<std::string> present(listed.begin(), listed.end());
    for (const auto& id : answered)
      if (!maybe_deleted.count(id)) {
        ASSERT_TRUE(present.count(id)) << "round " << round << ": lost " << id;
      }

    const std::string bytes = read_file(file_);
    ASSERT_TRUE(bytes.ends_with("\n")) << "round " << round;
    std::istringstream lines(bytes);
    std::multiset<std::string> seen_foreign;
    for (std::string l; std::getline(lines, l);) {
      Sample s;
      if (sample_from_line(l, s)) continue;
      ASSERT_NE(std::find(foreign.begin(), foreign.end(), l), foreign.end()) << "round " << round << ": " << l;
      seen_foreign.insert(l);
    }
    ASSERT_EQ(seen_foreign.size(), foreign.size()) << "round " << round;
  }
  // The rounds did real work.
  EXPECT_FALSE(answered.empty());
  EXPECT_FALSE(maybe_deleted.empty());
}

}  // namespace
}  // namespace orv::samples::testing
