// Copies of the program on one data directory, each in a process of its own: one
// saving while two others delete. No answered save is lost, no delete undone, and
// every line stays a whole sample.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <set>
#include <sstream>

#include "samples_fixture.h"

extern char** environ;

namespace orv::samples::testing {
namespace {

// Starts orv-samples-copy with these arguments, its output going to `out`.
pid_t start_copy(std::vector<std::string> args, const fs::path& out) {
  args.insert(args.begin(), ORV_SAMPLES_COPY);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

using TwoCopies = SamplesDir;

TEST_F(TwoCopies, SavesAndDeletesSideBySideLoseNothing) {
  constexpr int kSeeds = 500, kSaves = 500;
  std::string seeds;
  for (int i = 0; i < kSeeds; ++i) seeds += line("seed-" + std::to_string(i), i, "seeded");
  journal(seeds);

  const std::string d = data_.string();
  const pid_t pids[] = {
      start_copy({"save", d, std::to_string(kSaves)}, root_ / "save.out"),
      start_copy({"delete", d, "0", "2", std::to_string(kSeeds / 2)}, root_ / "even.out"),
      start_copy({"delete", d, "1", "2", std::to_string(kSeeds / 2)}, root_ / "odd.out"),
  };
  for (pid_t pid : pids) {
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  std::set<std::string> saved;
  std::vector<std::string> problems;
  for (const char* out : {"save.out", "even.out", "odd.out"}) {
    std::istringstream in(read_file(root_ / out));
    for (std::string l; std::getline(in, l);) {
      if (l.starts_with("S "))
        saved.insert(l.substr(2));
      else if (!l.ends_with(" true"))
        problems.push_back(l);  // a failure, or a seed not found
    }
  }
  EXPECT_EQ(problems, std::vector<std::string>{});
  EXPECT_EQ(saved.size(), static_cast<std::size_t>(kSaves));

  // Every line is a whole sample; what is left is exactly the saves.
  std::istringstream lines(read_file(file_));
  std::multiset<std::string> left;
  for (std::string l; std::getline(lines, l);) {
    Sample s;
    if (sample_from_line(l, s))
      left.insert(s.id);
    else
      problems.push_back(l.substr(0, 200));
  }
  EXPECT_EQ(problems, std::vector<std::string>{});
  EXPECT_EQ(left, std::multiset<std::string>(saved.begin(), saved.end()));
  EXPECT_FALSE(fs::exists(data_ / "feedback" / ".samples.tmp"));
}

}  // namespace
}  // namespace orv::samples::testing
