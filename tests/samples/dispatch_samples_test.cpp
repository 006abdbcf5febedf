// The feedback commands through the shell's dispatcher: argument texts, reply
// shapes and a round trip on the real journal.
#include <fcntl.h>
#include <sys/file.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/shell_fixture.h"
#include "app/state.h"
#include "core/file_io.h"

namespace orv::app::testing {
namespace {

class FeedbackCommands : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    start();
  }
  // Invokes the command and pumps the backend until it is answered; if pump_until gives up, the
  // EXPECT records a failure but the unanswered result is still returned.
  std::shared_ptr<desktop::PageResult> call(const std::string& name, const std::string& args) {
    auto r = invoke(name, args);
    EXPECT_TRUE(backend_->pump_until([&] { return r->answered; }));
    return r;
  }
  fs::path journal() const { return data_ / "feedback" / "samples.jsonl"; }
};

// Each malformed sample argument must fail with the dispatcher's exact text; the last case has a
// valid shape but the band "Low" in the wrong case, and is refused with "bad band".
TEST_F(FeedbackCommands, SampleArgumentErrorsAreTheDispatchersTexts) {
  const std::string ia = "invalid args `sample` for command `feedback_save`: ";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"sample":{"reading":"low","correction":"high","text":"t"}})", ia + "missing field `source`"},
      {R"({"sample":{"id":5,"source":"s","reading":"low","correction":"high","text":"t"}})",
       ia + "invalid type: integer `5`, expected a string"},
      {R"({"sample":["i",1,"s","low","high","t",null,"m",9]})",
       ia + "invalid length 9, expected fewer elements in array"},
      {R"({"sample":["i",1]})", ia + "invalid length 2, expected struct Sample with 8 elements"},
      {R"({"sample":true})", ia + "invalid type: boolean `true`, expected struct Sample"},
      {R"({})", ia + "command feedback_save missing required key sample"},
      {R"({"sample":{"source":"s","reading":"Low","correction":"high","text":"t"}})", "bad band"},
  };
  for (const auto& [args, text] : cases) {
    SCOPED_TRACE(args);
    auto r = call("feedback_save", args);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->text, text);
  }
  // A refused save creates nothing, not even the feedback folder.
  EXPECT_FALSE(fs::exists(data_ / "feedback"));
}

TEST_F(FeedbackCommands, SaveListGetDeleteRoundTrip) {
  auto saved = call("feedback_save", R"({"sample":{"source":"Mail","reading":"low","correction":"high",)"
                                     R"("text":"Two\n  words","flags":[{"start":0,"end":5}],"scorer":"lm"}})");
  ASSERT_TRUE(saved->ok) << saved->text;
  const std::string id = nlohmann::json::parse(saved->text).get<std::string>();

  // An unknown key in the arguments is ignored rather than refused.
  auto list = call("feedback_list", R"({"extra":1})");
  ASSERT_TRUE(list->ok);
  auto entries = nlohmann::json::parse(list->text);
  ASSERT_EQ(entries.size(), 1u);
  // The preview turns the line feed and run of blanks in "Two\n  words" into a single space.
  EXPECT_EQ(entries[0].at("preview"), "Two words");
  EXPECT_TRUE(list->text.ends_with(R"(,"source":"Mail","reading":"low","correction":"high","preview":"Two words"}])"))
      << list->text;

  auto got = call("feedback_get", R"({"id":")" + id + R"("})");
  ASSERT_TRUE(got->ok);
  // The reply to feedback_get is the stored line itself, so with one sample the journal is that
  // reply plus its line feed.
  EXPECT_EQ(got->text + "\n", read_file(journal()));
  // Flags come back with their keys in sorted order, "end" before "start".
  EXPECT_NE(got->text.find(R"("flags":[{"end":5,"start":0}],"scorer":"lm"})"), std::string::npos);

  EXPECT_EQ(call("feedback_get", R"({"id":7})")->text,
            "invalid args `id` for command `feedback_get`: invalid type: integer `7`, expected a string");
  // Deleting an id that is not there is no error: the reply is false.
  EXPECT_EQ(call("feedback_delete", R"({"id":"nope"})")->text, "false");
  EXPECT_EQ(call("feedback_delete", R"({"id":")" + id + R"("})")->text, "true");
  EXPECT_EQ(call("feedback_list", "{}")->text, "[]");
  EXPECT_EQ(call("feedback_delete_all", "{}")->text, "null");
  // delete_all leaves an empty journal file in place, not a missing one.
  EXPECT_EQ(read_file(journal()), "");
}

// While another copy holds the journal's lock, the journal's commands wait for it
// off the main loop, which answers other commands meanwhile; once it is free they
// answer in the order they were asked.
TEST_F(FeedbackCommands, JournalCommandsWaitOffTheMainLoopAndKeepTheirOrder) {
  fs::create_directories(data_ / "feedback");
  // The test takes the journal's exclusive lock itself, standing in for another copy of the
  // program.
  UniqueFd held = open_fd(data_ / "feedback" / ".samples.lock", O_RDWR | O_CREAT, 0600);
  ASSERT_TRUE(held);
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  // The other copy lets go when told, or after a while at the latest (so that a
  // dispatcher that waits on the main thread ends the test instead of hanging it).
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  // Lets go when let_go sets release, or after 3 seconds at the latest.
  std::thread other_copy([&] {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(3), [&] { return release; });
    held.close();
  });
  auto let_go = [&] {
    {
      std::lock_guard lock(mu);
      release = true;
    }
    cv.notify_one();
  };

  // Four journal commands queue up behind the held lock; ext_info, which does not touch the
  // journal, comes last.
  auto saved =
      invoke("feedback_save", R"({"sample":{"source":"Mail","reading":"low","correction":"high","text":"t"}})");
  auto listed = invoke("feedback_list");
  auto cleared = invoke("feedback_delete_all");
  auto empty = invoke("feedback_list");
  auto other = invoke("ext_info");
  // ext_info must answer while the save is still waiting, which shows the wait happens off the
  // main loop.
  EXPECT_TRUE(backend_->pump_until([&] { return other->answered; }));
  EXPECT_FALSE(saved->answered) << "the main loop waited for the journal";
  let_go();
  // Waiting for the last queued command is enough because they answer in order; the checks below
  // show the first list saw the save and the last list saw the clear.
  EXPECT_TRUE(backend_->pump_until([&] { return empty->answered; }));
  // Joined before the checks so the thread, which holds references to locals, ends first.
  other_copy.join();

  ASSERT_TRUE(saved->ok) << saved->text;
  const auto list = nlohmann::json::parse(listed->text);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].at("id"), nlohmann::json::parse(saved->text));
  EXPECT_EQ(cleared->text, "null");
  EXPECT_EQ(empty->text, "[]");
}

}  // namespace
}  // namespace orv::app::testing
