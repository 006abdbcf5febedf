// The reader's choice and walk rules against synthetic trees.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "core/utf.h"
#include "reader/apps.h"
#include "reader/bundle.h"
#include "reader/rules.h"
#include "synthetic.h"

using namespace orv::reader;
using namespace orv::reader::test;

namespace {

// Drives read_front over synthetic element trees and checks the record it returns. It tests which
// source is chosen (selection, focused value, window or mail text), how the tree is walked and
// separated, and the depth, visit, length and deadline bounds. Each case changes a default
// Scenario, so unless a case overrides them, records start with pid 4242, bundle gedit and
// application App, and the asking pid is 1. Further tests cover announcing once per process,
// passing over copies of this program, word counting and the browser and mail tables.
std::string rec(const std::string& pid, const std::string& bundle, const std::string& kind, const std::string& app,
                const std::string& window, const std::string& text) {
  // Fields are joined with no separator after the last one, so an empty text still leaves the
  // record ending in a separator after the title.
  const std::string us = "\x1F";
  return pid + us + bundle + us + kind + us + app + us + window + us + text;
}

// Gives role Other plus a title; the default title matches the "Win" that most expected records
// carry.
NodeP window(std::vector<NodeP> kids, std::string title = "Win") {
  auto w = node(Role::Other, std::move(kids));
  w->title = std::move(title);
  return w;
}

// The role defaults to TextArea; the password case passes Role::Password so the same selection and
// value must be ignored.
NodeP focused_with(std::optional<std::string> sel, std::optional<std::string> value, Role role = Role::TextArea) {
  auto n = node(role);
  n->selected = std::move(sel);
  n->value = std::move(value);
  return n;
}

// A chain of `levels` elements below the start, ending in `leaf` (so leaf is at that level).
NodeP chain(int levels, NodeP leaf) {
  NodeP n = std::move(leaf);
  // Each pass wraps the current node in a new Other parent. Counting the window as level 0,
  // chain(39, w) placed as a window child puts w at level 1 + 39 = 40.
  for (int i = 0; i < levels; ++i) n = node(Role::Other, {n});
  return n;
}

std::vector<NodeP> repeat(int n, const std::function<NodeP()>& make) {
  std::vector<NodeP> v;
  for (int i = 0; i < n; ++i) v.push_back(make());
  return v;
}

// An expected value of nullopt means read_front gives no record at all.
struct Case {
  const char* name;
  std::function<void(Scenario&)> setup;
  std::optional<std::string> expected;
};

// These are 200 and 199 ASCII units, one on each side of the focused value's threshold.
const std::string k200(200, 'x');
const std::string k199(199, 'x');

std::vector<Case> cases() {
  const auto emoji = std::string("\xF0\x9F\x98\x80");  // two UTF-16 units
  std::string emoji200, emoji199 = "a";
  // 100 copies of a two-unit character make 200 UTF-16 units, and "a" plus 99 copies make 199,
  // both far fewer than their byte counts.
  for (int i = 0; i < 100; ++i) emoji200 += emoji;
  for (int i = 0; i < 99; ++i) emoji199 += emoji;
  return {
      {"no front application", [](Scenario& s) { s.has_front = false; }, std::nullopt},
      {"own process in front", [](Scenario& s) { s.pid = 1; }, std::nullopt},
      {"no element for the application", [](Scenario& s) { s.has_element = false; }, std::nullopt},
      {"selection of 8 words, window only titled",
       [](Scenario& s) {
         // Eight words in the selection win even though the value alone would reach 200 units, and
         // the window text is not read.
         s.focused = focused_with("one two three four five six seven eight", k200);
         s.window = window({text("not read")});
       },
       rec("4242", "gedit", "selection", "App", "Win", "one two three four five six seven eight")},
      {"selection taken untrimmed",
       [](Scenario& s) {
         // The selection keeps its leading spaces, punctuation and newline in the record; the
         // punctuation does not count as words, so eight words remain.
         s.focused = focused_with("  one, two; three four five six seven eight.\n", std::nullopt);
         s.window = window({});
       },
       rec("4242", "gedit", "selection", "App", "Win", "  one, two; three four five six seven eight.\n")},
      {"7 words fall through to a value of 200 units",
       [](Scenario& s) {
         // The dashes, dots and "!" are not words, so seven remain, one short of eight; the
         // 200-unit value is taken next, as kind focused.
         s.focused = focused_with("one, two - three ... four five six seven !", k200);
         s.window = window({text("not read")});
       },
       rec("4242", "gedit", "focused", "App", "Win", k200)},
      {"200 units counted in UTF-16",
       [emoji200](Scenario& s) {
         // This case passes only because length is measured in UTF-16 units and not in bytes.
         s.focused = focused_with(std::nullopt, emoji200);
         s.window = window({});
       },
       rec("4242", "gedit", "focused", "App", "Win", emoji200)},
      {"199 units fall through to the window",
       [emoji199](Scenario& s) {
         // Seven words and 199 units both fall short, so the window text is read instead, with
         // each label followed by a space.
         s.focused = focused_with("seven words are not quite enough here", emoji199);
         s.window = window({text("body")});
       },
       rec("4242", "gedit", "window", "App", "Win", "body ")},
      {"199 ASCII units fall through",
       [](Scenario& s) {
         s.focused = focused_with(std::nullopt, k199);
         s.window = window({text("body")});
       },
       rec("4242", "gedit", "window", "App", "Win", "body ")},
      {"no window at all", [](Scenario& s) { s.focused = focused_with(std::nullopt, "short"); },
       rec("4242", "gedit", "window", "App", "", "")},
      {"selection without any window keeps an empty title",
       [](Scenario& s) { s.focused = focused_with("a b c d e f g h", std::nullopt); },
       rec("4242", "gedit", "selection", "App", "", "a b c d e f g h")},
      {"main window when no focused window", [](Scenario& s) { s.main = window({text("main")}, "Main"); },
       rec("4242", "gedit", "window", "App", "Main", "main ")},
      {"untitled window and nameless application",
       [](Scenario& s) {
         // Resetting the title and the application name leaves those fields empty in the record
         // rather than removing them.
         s.window = window({text("t")});
         s.window->title.reset();
         s.name.reset();
       },
       rec("4242", "gedit", "window", "", "", "t ")},
      {"web area preferred to the window's other text",
       [](Scenario& s) {
         // Only the web area's text is kept; the toolbar's "Back" and the trailing "status" are
         // dropped.
         s.window = window({node(Role::Toolbar, {text("Back")}),
                            node(Role::Group, {node(Role::WebArea, {text("page text")})}), text("status")});
       },
       rec("4242", "gedit", "window", "App", "Win", "page text ")},
      {"two web areas of equal length: the first",
       [](Scenario& s) {
         // When two web areas have text of equal length, the earlier one wins.
         s.window = window({node(Role::WebArea, {text("aaa")}), node(Role::WebArea, {text("bbb")})});
       },
       rec("4242", "gedit", "window", "App", "Win", "aaa ")},
      {"the longer web area",
       [](Scenario& s) {
         s.window = window({node(Role::WebArea, {text("aa")}), node(Role::WebArea, {text("bbbb")})});
       },
       rec("4242", "gedit", "window", "App", "Win", "bbbb ")},
      {"empty web areas give an empty text",
       [](Scenario& s) {
         // Web areas exist here but are empty, so the text stays empty rather than falling back to
         // the window's other labels.
         s.window = window({text("other"), node(Role::WebArea), node(Role::WebArea, {text("")})});
       },
       rec("4242", "gedit", "window", "App", "Win", "")},
      {"web area search skips chrome subtrees",
       [](Scenario& s) {
         // A web area under a Table is not found, so the whole window is walked instead, and
         // outside mail the table's text is kept.
         s.window = window({node(Role::Table, {node(Role::WebArea, {text("in table")})}), text("outside")});
       },
       rec("4242", "gedit", "window", "App", "Win", "in table outside ")},
      {"mail with a web area: no chrome skipping inside it",
       [](Scenario& s) {
         // A mail bundle gives kind mail. The List inside the web area is read, while the toolbar
         // outside it is not.
         s.bundle = "thunderbird";
         s.window = window({node(Role::Toolbar, {text("Reply")}),
                            node(Role::WebArea, {node(Role::List, {text("item")}), text("body")})});
       },
       rec("4242", "thunderbird", "mail", "App", "Win", "item body ")},
      {"mail without a web area leaves chrome out",
       [](Scenario& s) {
         // Without a web area, mail leaves out the Toolbar, Table, Outline, List and MenuBar
         // subtrees and keeps only the Group.
         s.bundle = "org.gnome.Evolution";
         s.window = window({node(Role::Toolbar, {text("a")}), node(Role::Table, {text("b")}),
                            node(Role::Outline, {text("c")}), node(Role::List, {text("d")}),
                            node(Role::MenuBar, {text("e")}), node(Role::Group, {text("message")})});
       },
       rec("4242", "org.gnome.Evolution", "mail", "App", "Win", "message ")},
      {"the same window outside mail keeps chrome",
       [](Scenario& s) {
         // With the same roles under bundle gedit, the toolbar and table text stay, and the
         // group's text starts after a newline.
         s.window = window(
             {node(Role::Toolbar, {text("a")}), node(Role::Table, {text("b")}), node(Role::Group, {text("message")})});
       },
       rec("4242", "gedit", "window", "App", "Win", "a b \nmessage ")},
      {"separators of static text, text fields, text areas and groups",
       [](Scenario& s) {
         // The expected string shows several rules. The empty group and the empty label add
         // nothing, the text field's child "c" is visited while the text area's child is not, and
         // the value of an Other element is never read.
         s.window = window({node(Role::Group), text("a"), text(""), with_value(Role::TextField, "f", {text("c")}),
                            with_value(Role::TextArea, "t", {text("hidden")}), node(Role::Group, {text("g")}),
                            node(Role::Paragraph, {text("p")}), with_value(Role::Other, "other value")});
       },
       rec("4242", "gedit", "window", "App", "Win", "a f\nc t\ng \np ")},
      {"static text's children are not visited",
       [](Scenario& s) { s.window = window({with_value(Role::StaticText, "x", {text("y")})}); },
       rec("4242", "gedit", "window", "App", "Win", "x ")},
      {"password field never read as focused value",
       [](Scenario& s) {
         // The same node is both the focused element and part of the window; its selection and
         // value appear nowhere, leaving only the label.
         auto pw = focused_with("one two three four five six seven eight", k200, Role::Password);
         s.focused = pw;
         s.window = window({text("Login"), pw});
       },
       rec("4242", "gedit", "window", "App", "Win", "Login ")},
      {"password field never read in a web area",
       [](Scenario& s) {
         s.window = window({node(Role::WebArea, {text("user"), with_value(Role::Password, "hunter2")})});
       },
       rec("4242", "gedit", "window", "App", "Win", "user ")},
      {"web area at level 40 is found",
       [](Scenario& s) {
         // chain(39) as a window child puts the web area at level 40, the deepest level the web
         // area search reaches.
         s.window = window({text("other"), chain(39, node(Role::WebArea, {text("deep")}))});
       },
       rec("4242", "gedit", "window", "App", "Win", "deep ")},
      {"web area at level 41 is not",
       [](Scenario& s) {
         // One level deeper the web area is missed, yet the whole-window walk still collects its
         // text, because that walk reaches further.
         s.window = window({text("other"), chain(40, node(Role::WebArea, {text("deep")}))});
       },
       rec("4242", "gedit", "window", "App", "Win", "other deep ")},
      {"text at level 60 is collected, 61 is not",
       [](Scenario& s) {
         // These are levels 60 and 61 by the same counting as chain uses; only the first label is
         // collected.
         s.window = window({chain(59, text("at60")), chain(60, text("at61"))});
       },
       rec("4242", "gedit", "window", "App", "Win", "at60 ")},
      {"web area as the 5001st element is found",
       [](Scenario& s) {
         // The window plus 4,999 empty siblings make 5,000 visits, so the web area is the 5,001st
         // element examined.
         auto kids = repeat(4999, [] { return node(Role::Other); });
         kids.push_back(node(Role::WebArea, {text("found")}));
         s.window = window(kids);
       },
       rec("4242", "gedit", "window", "App", "Win", "found ")},
      {"web area as the 5002nd element is not",
       [](Scenario& s) {
         // With 5,000 siblings the web area lies past the bound; the siblings have no values, so
         // the text is empty.
         auto kids = repeat(5000, [] { return node(Role::Other); });
         kids.push_back(node(Role::WebArea, {text("found")}));
         s.window = window(kids);
       },
       rec("4242", "gedit", "window", "App", "Win", "")},
      {"U+001F and NUL: separators shift, NUL ends the record",
       [](Scenario& s) {
         // A separator inside the bundle is not escaped, so every later field shifts one place to
         // the right.
         s.bundle =
             "a\x1F"
             "b";
         // The NUL in the name ends the whole record after "Ap", leaving no title, no text and no
         // further separators.
         s.name = std::string("Ap\0p", 4);
         s.window = window({text("t")});
       },
       std::string("4242\x1F"
                   "a\x1F"
                   "b\x1F"
                   "window\x1F"
                   "Ap")},
      {"U+001F stays in the text, NUL in the text ends it",
       [](Scenario& s) {
         // The separator inside a label is kept, while the NUL cuts the second label to "z" and
         // also drops its trailing space.
         s.window = window({text("x\x1Fy"), text(std::string("z\0w", 3))});
       },
       rec("4242", "gedit", "window", "App", "Win", "x\x1Fy z")},
      {"a record that is not UTF-8 gives null",
       [](Scenario& s) {
         // The byte added to the bundle makes the record invalid UTF-8, so no record is given.
         s.bundle = "prog\xFF";
         s.window = window({text("t")});
       },
       std::nullopt},
  };
}

// Each case gets a fresh Scenario and ReaderState, so announce counts and seen pids do not carry
// over between cases.
TEST(ReaderRules, ChoiceAndWalk) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    Scenario s;
    c.setup(s);
    ReaderState state;
    // The temporary desktop lives until the end of the full expression, which covers the whole
    // read.
    auto got = read_front(*std::make_unique<SynthDesktop>(s), 1, state);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(ReaderRules, VisitBoundAndLengthStop) {
  // 6,000 labels: the window and 5,000 of them are examined.
  {
    Scenario s;
    // Each label adds "x" and a space, 2 bytes, so 5,000 labels read give 10,000 bytes.
    s.window = window(repeat(6000, [] { return text("x"); }));
    ReaderState state;
    auto got = read_front(*std::make_unique<SynthDesktop>(s), 1, state);
    ASSERT_TRUE(got);
    // The text is everything after the last separator in the record.
    std::string body = got->substr(got->rfind('\x1F') + 1);
    EXPECT_EQ(body.size(), 5000u * 2);
  }
  // Labels of 1,000 units each: the stop comes once the text passes 40,000, so the
  // text ends 1,000 units over the limit (the last value and its separator).
  {
    Scenario s;
    // Each label is 999 units plus a space. After 40 labels the text is exactly 40,000, not past
    // the limit, so the 41st label is still added and the total reaches 41,000.
    s.window = window(repeat(100, [] { return text(std::string(999, 'a')); }));
    ReaderState state;
    auto got = read_front(*std::make_unique<SynthDesktop>(s), 1, state);
    ASSERT_TRUE(got);
    std::string body = got->substr(got->rfind('\x1F') + 1);
    EXPECT_EQ(orv::utf16_length(body), 41000u);
  }
  // Each web area gets its own budget: two areas of 4,000 labels are both read.
  {
    Scenario s;
    // Together, 4,000 plus 4,500 labels would exceed 5,000 visits if the budget were shared.
    // Getting 4,500 pairs of "b " (9,000 bytes) shows the longer area was read in full.
    s.window = window({node(Role::WebArea, repeat(4000, [] { return text("a"); })),
                       node(Role::WebArea, repeat(4500, [] { return text("b"); }))});
    ReaderState state;
    auto got = read_front(*std::make_unique<SynthDesktop>(s), 1, state);
    ASSERT_TRUE(got);
    std::string body = got->substr(got->rfind('\x1F') + 1);
    EXPECT_EQ(body.size(), 4500u * 2);
    EXPECT_EQ(body.substr(0, 2), "b ");
  }
}

// A reading that reaches its deadline keeps what it collected so far, and the rest of
// the record, as at the visit bound.
TEST(ReaderRules, DeadlineKeepsTheTextSoFar) {
  // Sixty labels that each delay their value by 10 ms make a full walk take about 600 ms.
  std::string whole;
  std::vector<NodeP> labels;
  for (int i = 0; i < 60; ++i) {
    auto n = text("w" + std::to_string(i));
    n->delay = std::chrono::milliseconds(10);
    labels.push_back(n);
    whole += "w" + std::to_string(i) + " ";
  }
  struct DeadlineCase {
    const char* name;
    std::chrono::milliseconds after;
    std::function<bool(const std::string&)> text_ok;
  };
  // A 150 ms deadline cuts the walk partway, so the text must be a non-empty strict prefix of the
  // full text. A deadline already passed still gives a record, only with an empty text.
  const DeadlineCase cases[] = {
      {"cut during the walk", std::chrono::milliseconds(150),
       [&](const std::string& t) { return !t.empty() && t.size() < whole.size() && whole.rfind(t, 0) == 0; }},
      {"passed before the walk", std::chrono::milliseconds(-1), [](const std::string& t) { return t.empty(); }},
      {"never reached", std::chrono::hours(1), [&](const std::string& t) { return t == whole; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    s.window = window({node(Role::Group, labels)}, "Slow");
    ReaderState state;
    auto got = read_front(*std::make_unique<SynthDesktop>(s), 1, state, std::chrono::steady_clock::now() + c.after);
    ASSERT_TRUE(got);
    // The record with an empty text is exactly the head that every result must start with.
    const std::string head = rec("4242", "gedit", "window", "App", "Slow", "");
    ASSERT_EQ(got->substr(0, head.size()), head);
    const std::string body = got->substr(head.size());
    EXPECT_TRUE(c.text_ok(body)) << body;
  }
}

// Two reads of the same pid check that announcing happens only on the first read. They also check
// that the fallback comes only for the Chromium family, and only after the first announce failed.
TEST(ReaderRules, SwitchOncePerProcess) {
  struct SwitchCase {
    const char* bundle;
    bool announce_works;
    int announced, fallbacks;
  };
  // The two counts are what the Scenario records; note that even the empty bundle gets one
  // announce.
  const SwitchCase table[] = {
      {"gedit", true, 1, 0},
      {"gedit", false, 1, 0},  // a failure outside the Chromium family: nothing more
      {"chromium", true, 1, 0},
      {"chromium", false, 1, 1},  // the second form only after the first failed
      {"com.brave.Browser", false, 1, 1},
      {"org.gnome.TextEditor", true, 0, 0},  // the platform's own programs never
      {"", false, 1, 0},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.bundle);
    Scenario s;
    s.bundle = c.bundle;
    s.announce_works = c.announce_works;
    ReaderState state;
    SynthDesktop desk(s);
    read_front(desk, 1, state);
    read_front(desk, 1, state);  // the same process again: not tried again
    EXPECT_EQ(s.announced, c.announced);
    EXPECT_EQ(s.fallbacks, c.fallbacks);
    // The pid is recorded even when, as for the platform's own program, nothing was announced.
    EXPECT_EQ(state.seen_pids.count(4242), 1u);
  }
  // The program's own process and a missing front application try nothing.
  Scenario own;
  ReaderState state;
  SynthDesktop desk(own);
  // An asking pid of 4242 equals the scenario's pid, so the front application is the program's own
  // process.
  EXPECT_FALSE(read_front(desk, 4242, state));
  own.has_front = false;
  EXPECT_FALSE(read_front(desk, 1, state));
  EXPECT_EQ(own.announced, 0);
  // Neither refused call marks any pid as seen.
  EXPECT_TRUE(state.seen_pids.empty());
}

// Every process of the program is passed over, not only the one asking: another
// copy (the same executable file, or the same bundle) shows its own texts, its
// pairing code among them.
TEST(ReaderRules, NoCopyOfTheProgramIsRead) {
  // The child blocks reading this pipe until the parent closes the write end, so it stays alive
  // while the table runs.
  int hold[2];
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t copy = ::fork();  // another process of this very executable
  ASSERT_GE(copy, 0);
  if (copy == 0) {
    ::close(hold[1]);
    char c;
    (void)!::read(hold[0], &c, 1);
    ::_exit(0);
  }
  ::close(hold[0]);
  // This is read from the real proc tree, so it is the bundle of this test binary.
  const std::string own = bundle_for_pid(::getpid());
  struct Case {
    const char* name;
    int pid;
    std::string bundle;
    bool read;
  } table[] = {
      {"the asking process", ::getpid(), "other", false},
      {"another process of the same executable", copy, "renamed", false},
      {"another process with the same bundle", 4242, own, false},
      {"another program", 4242, "gedit", true},
      {"another program without a bundle", 4242, "", true},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    Scenario s;
    s.pid = c.pid;
    s.bundle = c.bundle;
    s.window = window({text("Paste this pairing code: 26c8")});
    ReaderState state;
    SynthDesktop desk(s);
    // The asking pid is this process in every row, so the first row is the program itself.
    EXPECT_EQ(read_front(desk, ::getpid(), state).has_value(), c.read);
    EXPECT_EQ(s.announced, c.read ? 1 : 0);  // a copy of the program is not even switched on
  }
  ::close(hold[1]);
  ::waitpid(copy, nullptr, 0);
}

// The counts show that runs of punctuation alone, such as "-" and "...", are not words, while an
// apostrophe or a decimal point stays inside one word.
TEST(ReaderRules, WordCount) {
  const std::pair<const char*, std::size_t> table[] = {
      {"", 0},           {"   \n\t ", 0},   {"Hello, world!", 2},          {"one - two -- three ... four", 4},
      {"don't stop", 2}, {"3.14 is pi", 3}, {"naïve café über straße", 4}, {"日本語", 1},
  };
  for (const auto& [s, n] : table) EXPECT_EQ(count_words_icu(s), n) << s;
}

// Matches are exact: a different letter case or a trailing space fails.
TEST(ReaderApps, Tables) {
  for (const char* b :
       {"chromium", "chrome", "com.google.Chrome", "com.google.ChromeDev", "msedge", "com.microsoft.Edge", "brave",
        "com.brave.Browser", "vivaldi-bin", "com.vivaldi.Vivaldi", "opera", "com.opera.Opera", "org.chromium.Chromium"})
    EXPECT_TRUE(is_chromium_family(b)) << b;
  for (const char* b : {"", "firefox", "Chromium", "chromium ", "org.mozilla.firefox", "thunderbird"})
    EXPECT_FALSE(is_chromium_family(b)) << b;
  for (const char* b :
       {"thunderbird", "org.mozilla.Thunderbird", "evolution", "org.gnome.Evolution", "geary", "org.gnome.Geary"})
    EXPECT_TRUE(is_mail_app(b)) << b;
  for (const char* b : {"", "Thunderbird", "mutt", "chromium"}) EXPECT_FALSE(is_mail_app(b)) << b;
}

}  // namespace
