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

#include "core/utf.h"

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

// The child for the torn-append rounds: saves a long text of two-, three- and
// four-byte characters again and again, telling the parent "b" as each save begins
// and "S id" once it has answered.
[[noreturn]] void save_long_texts(const fs::path& data, int out) {
  Sample s;
  s.source = "Crash";
  s.reading = "high";
  s.correction = "low";
  for (std::size_t i = 0; s.text.size() < (8u << 20); ++i)
    s.text += i % 3 == 0 ? "\xc3\xa9" : i % 3 == 1 ? "\xe2\x82\xac" : "\xf0\x9f\x99\x82";
  for (;;) {
    write_msg(out, "b\n");
    auto saved = feedback_save(data, s);
    if (saved.ok()) write_msg(out, "S " + nlohmann::json::parse(saved.value()).get<std::string>() + "\n");
  }
}

// A kill inside the append of a long multi-byte text tears its line, often inside a
// character; the next save still answers for a line that is listed, and every save
// answered before the kill stays listed.
TEST_F(CrashTest, KilledInsideLongAppendsHidesNoLaterSave) {
  std::mt19937 rng(2024);
  using Clock = std::chrono::steady_clock;
  Clock::duration save_time{};  // one long save, measured in the first round
  int torn = 0, torn_inside = 0;
  for (int round = 0; round < 30; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      save_long_texts(data_, fds[1]);
    }
    ::close(fds[1]);
    // Waits for the child's `n`th message of a kind ("b" or "S").
    std::string msgs;
    char buf[4096];
    auto wait_count = [&](const std::string& what, int n) {
      for (;;) {
        int seen = 0;
        for (std::size_t at = 0; (at = msgs.find(what, at)) != std::string::npos; at += what.size()) ++seen;
        if (seen >= n) return true;
        const ssize_t got = ::read(fds[0], buf, sizeof buf);
        if (got <= 0) return false;
        msgs.append(buf, static_cast<std::size_t>(got));
      }
    };
    if (round == 0) {
      ASSERT_TRUE(wait_count("b\n", 1));
      const auto start = Clock::now();
      ASSERT_TRUE(wait_count("S ", 1));
      save_time = Clock::now() - start;
    }
    // Into the second or third save of the round: a journal with answered saves in it.
    ASSERT_TRUE(wait_count("b\n", 2 + round % 2));
    // Mostly into the write, which follows the making of the line.
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(save_time).count();
    std::uniform_int_distribution<long long> at(us / 3, us + us / 10);
    std::this_thread::sleep_for(std::chrono::microseconds(at(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) msgs.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    std::set<std::string> answered;
    std::istringstream in(msgs);
    for (std::string kind; in >> kind;)
      if (kind == "S") {
        std::string id;
        in >> id;
        answered.insert(id);
      }

    const std::string bytes = read_file(file_);
    if (!bytes.empty() && !bytes.ends_with("\n")) {
      ++torn;
      const std::string_view tail = std::string_view(bytes).substr(bytes.rfind('\n') + 1);
      if (!is_valid_utf8(tail)) ++torn_inside;
    }
    Sample after;
    after.source = "Notes";
    after.reading = "low";
    after.correction = "mixed";
    after.text = "The save after the crash.";
    auto saved = feedback_save(data_, after);
    ASSERT_TRUE(saved.ok()) << text_of(saved);
    answered.insert(nlohmann::json::parse(saved.value()).get<std::string>());
    const auto listed = listed_ids();
    for (const auto& id : answered)
      ASSERT_NE(std::find(listed.begin(), listed.end(), id), listed.end()) << "round " << round << ": lost " << id;
    // Every line is a whole sample now: the torn tail was cut back.
    const std::string now = read_file(file_);
    ASSERT_TRUE(now.ends_with("\n"));
    std::istringstream lines(now);
    for (std::string l; std::getline(lines, l);) {
      Sample s;
      ASSERT_TRUE(sample_from_line(l, s)) << "round " << round << ": a line of " << l.size() << " bytes";
    }
    ASSERT_TRUE(feedback_delete_all(data_).ok());
  }
  // The kills landed inside appends, some inside a character.
  std::printf("%d of 30 kills tore a line, %d inside a character\n", torn, torn_inside);
  EXPECT_GT(torn, 0);
}

}  // namespace
}  // namespace orv::samples::testing
