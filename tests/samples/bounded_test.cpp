// Whatever stands in the journal's place, and however long its lines, every
// journal command settles at once in bounded memory. Each case runs in a child
// process whose address space may grow only by a budget far below what the journal
// holds, and which is killed if it does not end by itself: a command that hangs,
// reads without end or aborts shows as a failure, not as a test that never ends.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "app/shell_fixture.h"
#include "core/os_error.h"
#include "samples_fixture.h"

namespace orv::samples::testing {
namespace {

// The address space the process holds now, in bytes.
std::size_t address_space() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// AddressSanitizer keeps freed blocks in quarantine and ends the process when an
// allocation fails instead of throwing, so under it no budget is set: the cases still
// run for their results, and the one that needs an allocation to fail is skipped.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kBudgetsHold = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kBudgetsHold = false;
#else
constexpr bool kBudgetsHold = true;
#endif
#else
constexpr bool kBudgetsHold = true;
#endif

// Lets the process's address space grow by `budget` bytes from now on (0: no limit).
void limit_growth(std::size_t budget) {
  if (!kBudgetsHold) return;
  // Large blocks then always come fresh from the system, where the limit sees them,
  // never from space a memory pool already holds.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  ::malloc_trim(0);
  struct rlimit as {};
  ::getrlimit(RLIMIT_AS, &as);
  as.rlim_cur = budget == 0 ? as.rlim_max : address_space() + budget;
  ::setrlimit(RLIMIT_AS, &as);
}

// Runs `body` in a child process and gives what it returns; nothing when the child
// did not end by itself within `limit` (it is then killed) or did not exit normally.
std::optional<std::string> in_child(const std::function<std::string()>& body,
                                    std::chrono::seconds limit = std::chrono::seconds(60)) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(fds[0]);
    const std::string out = body();
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  bool done = false;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    struct pollfd p {
      fds[0], POLLIN, 0
    };
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n == 0) done = true;
    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
    if (n < 0 && errno != EINTR) break;
  }
  ::close(fds[0]);
  if (!done) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!done || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// Far below the journals here: 1 GB, and lines of 64 MiB.
constexpr std::size_t kBudget = std::size_t{64} << 20;

std::string ids_of(const Result<std::string>& list) {
  if (!list) return "error: " + list.error().message;
  std::string ids;
  for (const auto& e : nlohmann::json::parse(list.value())) ids += e.at("id").get<std::string>() + " ";
  return ids;
}

class Bounded : public SamplesDir {
 protected:
  // The sentence a command answers with when something else stands in the way.
  std::string said(const std::string& lead, const std::string& why) const {
    return lead + " " + folder_as_shown(data_ / "feedback") + ": " + why + ".";
  }
};

// A named pipe (opening it to read waits for a writer for good), a link to an
// endless device, a folder, a link to a file elsewhere and a dangling link: each
// command answers at once that the journal is not a file of its own, a save is
// never acknowledged, and nothing is read or written through a link. Delete all
// puts an empty journal of its own in their place (a folder it cannot replace).
TEST_F(Bounded, SomethingElseInTheJournalsPlaceIsRefusedAtOnce) {
  const fs::path outside = root_ / "outside.jsonl";
  const std::string outside_bytes = line("out", 1);
  const std::string link = "samples.jsonl there is a link, and Orvella does not follow links there";
  const std::string other = "samples.jsonl there is not a regular file";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string why;
  } cases[] = {
      {"named pipe", [&] { ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0); }, other},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file_); }, link},
      {"folder", [&] { fs::create_directories(file_ / "sub"); }, "samples.jsonl there is a folder, not a file"},
      {"link to a journal elsewhere", [&] { fs::create_symlink(outside, file_); }, link},
      {"dangling link", [&] { fs::create_symlink(root_ / "nothing", file_); }, link},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    fs::create_directories(file_.parent_path());
    write_file(outside, outside_bytes);
    fs::permissions(outside, fs::perms(0644));
    c.make();
    const auto out = in_child([&] {
      limit_growth(kBudget);
      std::string said;
      for (const auto& r : {feedback_list(data_), feedback_get(data_, "out"), feedback_delete(data_, "out"),
                            feedback_save(data_, good())})
        said += (r ? "ok: " + r.value() : r.error().message) + "\n";
      return said;
    });
    if (!out) {
      ADD_FAILURE() << "a command hung or ended the process";
      continue;
    }
    EXPECT_EQ(*out, said("Could not read the samples in", c.why) + "\n" + said("Could not read the samples in", c.why) +
                        "\n" + said("Could not delete from", c.why) + "\n" + said("Could not save to", c.why) + "\n");
    EXPECT_EQ(read_file(outside), outside_bytes);
    EXPECT_EQ(file_mode(outside), 0644u);

    const auto cleared = in_child([&] { return text_of(feedback_delete_all(data_)); });
    ASSERT_TRUE(cleared);
    if (fs::is_directory(file_)) {
      EXPECT_EQ(*cleared, "Is a directory (os error 21)");
      continue;
    }
    EXPECT_EQ(*cleared, "null");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file_)));
    auto saved = feedback_save(data_, good());
    ASSERT_TRUE(saved.ok()) << text_of(saved);
    EXPECT_EQ(listed_ids(), std::vector<std::string>{nlohmann::json::parse(saved.value()).get<std::string>()});
    EXPECT_EQ(read_file(outside), outside_bytes);
  }
}

// A journal whose last line is a gigabyte without a line feed (a sparse file: no
// disk is spent), and one with a 64 MiB line between its samples: list and get
// show the samples around them, a delete keeps the long line byte for byte, and a
// save cuts the torn tail back without reading it, all in a sliver of that memory.
TEST_F(Bounded, LinesLongerThanAnySaveWritesArePassedOverInBoundedMemory) {
  const std::string a = line("a", 1), b = line("b", 2);
  journal(a + b);
  ASSERT_EQ(::truncate(file_.c_str(), static_cast<off_t>(a.size() + b.size() + (std::size_t{1} << 30))), 0);
  const auto tail = in_child([&] {
    limit_growth(kBudget);
    std::string said = ids_of(feedback_list(data_)) + "\n";
    said += text_of(feedback_get(data_, "b")) + "\n";
    auto saved = feedback_save(data_, good("after the tail"));
    if (!saved) return said + "save: " + saved.error().message;
    const std::string id = nlohmann::json::parse(saved.value()).get<std::string>();
    return said + id + "\n" + ids_of(feedback_list(data_)) + "\n";
  });
  ASSERT_TRUE(tail) << "a command hung or ran out of memory";
  std::istringstream said(*tail);
  std::string listed, got, id, after;
  std::getline(said, listed);
  std::getline(said, got);
  std::getline(said, id);
  std::getline(said, after);
  EXPECT_EQ(listed, "b a ");
  EXPECT_EQ(got + "\n", b);
  EXPECT_EQ(after, id + " b a ");
  const std::string now = read_file(file_);
  EXPECT_TRUE(now.starts_with(a + b + "{\"id\":\"" + id + "\"")) << now.substr(0, 300);
  EXPECT_EQ(std::count(now.begin(), now.end(), '\n'), 3);

  // A long line between samples, with a line feed: kept by a delete as it was.
  const std::string long_line = std::string(std::size_t{64} << 20, 'x') + "\n";
  journal(a + long_line + b);
  const auto middle = in_child([&] {
    limit_growth(kBudget);
    std::string said = ids_of(feedback_list(data_)) + "\n";
    said += text_of(feedback_delete(data_, "a")) + "\n";
    return said + ids_of(feedback_list(data_)) + "\n";
  });
  ASSERT_TRUE(middle) << "a command hung or ran out of memory";
  EXPECT_EQ(*middle, "b a \ntrue\nb \n");
  EXPECT_TRUE(read_file(file_) == long_line + b);
}

// The longest line a save writes is read back whole; one byte more is refused
// before anything is made.
TEST_F(Bounded, TheLongestLineASaveWritesIsTheLongestReadBack) {
  Sample probe = good("");
  probe.id = make_sample_id(1796004600000, {0, 0, 0, 0});  // the length of an id for years to come
  probe.ts = 1796004600000;
  const std::size_t room = kMaxLineBytes - (write_sample_json(probe).size() + 1);
  auto too_long = feedback_save(data_, good(std::string(room + 1, 'x')));
  EXPECT_EQ(text_of(too_long), said("Could not save to", "the sample is too long to keep (more than 16 MB)"));
  EXPECT_FALSE(fs::exists(data_));

  auto saved = feedback_save(data_, good(std::string(room, 'x')));
  ASSERT_TRUE(saved.ok()) << text_of(saved);
  EXPECT_EQ(fs::file_size(file_), kMaxLineBytes);
  const std::string id = nlohmann::json::parse(saved.value()).get<std::string>();
  EXPECT_EQ(listed_ids(), std::vector<std::string>{id});
  EXPECT_EQ(text_of(feedback_get(data_, id)).size() + 1, kMaxLineBytes);
}

// A "feedback" that is a link leads out of the data folder: nothing is written
// there and its mode stays; ".samples.lock" and ".samples.tmp" as links likewise.
// The data folder itself may be a link: the samples go into it, and its own mode
// is left as it is.
TEST_F(Bounded, NothingIsWrittenOrTightenedThroughALink) {
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::permissions(elsewhere, fs::perms(0755));
  fs::create_directories(data_);
  fs::create_symlink(elsewhere, data_ / "feedback");
  const std::string why = "it is a link, and Orvella does not follow links there";
  EXPECT_EQ(text_of(feedback_save(data_, good())), said("Could not save to", why));
  EXPECT_EQ(text_of(feedback_delete_all(data_)), said("Could not delete from", why));
  EXPECT_EQ(text_of(feedback_list(data_)), said("Could not read the samples in", why));
  EXPECT_EQ(text_of(feedback_get(data_, "a")), said("Could not read the samples in", why));
  EXPECT_EQ(text_of(feedback_delete(data_, "a")), said("Could not delete from", why));
  EXPECT_EQ(file_mode(elsewhere), 0755u);
  EXPECT_TRUE(fs::is_empty(elsewhere));

  // The lock file as a link to a file elsewhere.
  fs::remove(data_ / "feedback");
  fs::create_directories(data_ / "feedback");
  const fs::path outside = elsewhere / "lock";
  write_file(outside, "");
  fs::permissions(outside, fs::perms(0644));
  fs::create_symlink(outside, data_ / "feedback" / ".samples.lock");
  EXPECT_EQ(text_of(feedback_save(data_, good())),
            said("Could not save to", ".samples.lock there is a link, and Orvella does not follow links there"));
  EXPECT_EQ(file_mode(outside), 0644u);
  EXPECT_FALSE(fs::exists(file_));

  // The temporary file as a link: a rewrite makes a file of its own.
  fs::remove(data_ / "feedback" / ".samples.lock");
  write_file(outside, "kept\n");
  fs::create_symlink(outside, data_ / "feedback" / ".samples.tmp");
  EXPECT_EQ(text_of(feedback_delete_all(data_)), "null");
  EXPECT_EQ(read_file(outside), "kept\n");
  EXPECT_EQ(file_mode(outside), 0644u);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file_)));

  // The data folder as a link.
  const fs::path real = root_ / "real";
  fs::create_directories(real);
  fs::permissions(real, fs::perms(0755));
  const fs::path linked = root_ / "linked";
  fs::create_symlink(real, linked);
  auto saved = feedback_save(linked, good());
  ASSERT_TRUE(saved.ok()) << text_of(saved);
  EXPECT_EQ(file_mode(real), 0755u);
  EXPECT_EQ(file_mode(real / "feedback"), 0700u);
  EXPECT_EQ(file_mode(real / "feedback" / "samples.jsonl"), 0600u);
  EXPECT_EQ(ids_of(feedback_list(linked)), nlohmann::json::parse(saved.value()).get<std::string>() + " ");
}

}  // namespace
}  // namespace orv::samples::testing

namespace orv::app::testing {
namespace {

// Memory that runs out on the samples worker ends the command with an error; the
// program goes on and answers the next command.
TEST_F(ShellTest, RunningOutOfMemoryOnTheSamplesWorkerAnswersAnError) {
  if (!samples::testing::kBudgetsHold) GTEST_SKIP() << "allocation failures end the process under AddressSanitizer";
  fs::create_directories(data_ / "feedback");
  samples::Sample big;
  big.id = "big";
  big.source = "Notes";
  big.reading = "high";
  big.correction = "low";
  big.text = std::string(std::size_t{12} << 20, 'w');
  write_file(data_ / "feedback" / "samples.jsonl", samples::write_sample_json(big) + "\n");
  const auto out = samples::testing::in_child([&] {
    // Every thread takes its memory where the limit sees it grow: a pool of a
    // thread's own reserves its space up front.
    ::mallopt(M_ARENA_MAX, 1);
    start();
    auto call = [&](const char* name) {
      auto r = invoke(name);
      if (!backend_->pump_until([&] { return r->answered; })) return std::string("no answer");
      return (r->ok ? "ok: " : "error: ") + r->text.substr(0, 200);
    };
    call("feedback_delete_all");  // the worker and its memory pool are there before the limit
    write_file(data_ / "feedback" / "samples.jsonl", samples::write_sample_json(big) + "\n");
    samples::testing::limit_growth(std::size_t{8} << 20);
    std::string said = call("feedback_list") + "\n";
    samples::testing::limit_growth(0);
    said += call("feedback_list").substr(0, 16) + "\n";
    return said;
  });
  ASSERT_TRUE(out) << "the process ended";
  EXPECT_EQ(*out, "error: Could not read the samples in " + folder_as_shown(data_ / "feedback") +
                      ": there is not enough memory.\nok: [{\"id\":\"big\"\n");
}

}  // namespace
}  // namespace orv::app::testing
