// The framework's behaviour through the headless backend: the test plays the page
// and the user, and pumps the main queue.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "desktop/app.h"
#include "desktop/config.h"
#include "desktop/headless.h"

namespace orv::desktop {
namespace {

// Counter and Name are distinct types because managed state is stored and looked up by type.
struct Counter {
  int n = 0;
};
struct Name {
  std::string text;
};

// All five page operations; the main and dialet labels are granted every one of them.
const PageOp kAllOps[] = {PageOp::invoke, PageOp::listen, PageOp::emit_to, PageOp::open_url, PageOp::start_dragging};

Context test_context() {
  // Static because the Context only refers to the asset table, which must outlive this function.
  static const unsigned char fake[] = {0};
  static const Asset assets[] = {{"/index.html", "text/html", {fake, 1}, 1}};
  Context c;
  c.identity = Identity{"Test", "1.0", "com.example.test", "test"};
  WindowOptions main;
  main.label = "main";
  main.visible = false;
  c.windows.push_back(main);
  c.csp = "default-src 'self'";
  // Grants name exact labels: main and dialet get everything, mute may only invoke, and any other
  // label, such as main2, gets nothing.
  c.grants.push_back(Grant{{"main", "dialet"}, {std::begin(kAllOps), std::end(kAllOps)}});
  c.grants.push_back(Grant{{"mute"}, {PageOp::invoke}});  // no events, no emitTo
  c.assets = assets;
  return c;
}

// An application on the headless backend, with a command handler the test fills in.
struct Harness {
  std::shared_ptr<HeadlessBackend> backend = std::make_shared<HeadlessBackend>();
  std::unique_ptr<App> app;
  // The builder's handler forwards here, so a test can set its handler after construction; while
  // it is empty every command counts as unhandled and comes back "not found".
  std::function<bool(App&, const Invocation&, const Reply&)> on_command;
  // Each entry is "label:close" for a close request or "label:gone" for a window that went away.
  std::vector<std::string> window_events;
  // While true, a close request for main is prevented, so main survives request_close.
  bool prevent_close_of_main = true;

  // Passing start as false lets a test call start() itself and check its error;
  // blocking_threads(2) sets the pool size the BlockingPool test depends on.
  explicit Harness(Builder b = Builder(), SetupHook setup = nullptr, bool start = true) {
    b.on_command(
         [this](App& a, const Invocation& i, const Reply& r) { return on_command ? on_command(a, i, r) : false; })
        .on_window_event([this](Window& w, WindowEvent& e) {
          window_events.push_back(w.label() + (e.kind() == WindowEventKind::CloseRequested ? ":close" : ":gone"));
          if (e.kind() == WindowEventKind::CloseRequested && w.label() == "main" && prevent_close_of_main)
            e.prevent_close();
        })
        .blocking_threads(2);
    if (setup) b.setup(std::move(setup));
    auto built = b.build(test_context(), backend);
    EXPECT_TRUE(built.ok()) << built.error().message;
    app = std::move(built.value());
    if (start) {
      auto r = app->start();
      EXPECT_TRUE(r.ok()) << r.error().message;
    }
  }

  // Creates a window with just a label and fails the test if creation fails.
  Window make(const std::string& label) {
    WindowOptions o;
    o.label = label;
    auto w = app->create_window(o);
    EXPECT_TRUE(w.ok()) << w.error().message;
    return w.value();
  }
};

WindowOptions labelled(const std::string& label) {
  WindowOptions o;
  o.label = label;
  return o;
}

// Twelve bytes that create_tray accepts as an icon, unlike the six bytes near the end of the tray
// test, which it refuses as not a PNG.
std::vector<unsigned char> png_bytes() { return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 0}; }

// Names are matched exactly, so a change of case, a trailing space, an empty name or a non-ASCII
// name is rejected, and the message quotes the name verbatim (note the double space for "known ").
TEST(Commands, UnrecognisedNamesAreRejectedWithTheNameAsSent) {
  Harness h;
  int runs = 0;
  h.on_command = [&](App&, const Invocation& i, const Reply& r) {
    if (i.name != "known") return false;
    ++runs;
    r.ok("true");
    return true;
  };
  struct Case {
    std::string name;
    bool ok;
    std::string text;
  } cases[] = {
      {"known", true, "true"},
      {"Known", false, "Command Known not found"},
      {"known ", false, "Command known  not found"},
      {"", false, "Command  not found"},
      {"kno\xc3\xa9wn", false, "Command kno\xc3\xa9wn not found"},
  };
  for (const auto& c : cases) {
    auto r = h.backend->invoke("main", c.name, "{}");
    ASSERT_TRUE(r->answered) << c.name;
    EXPECT_EQ(r->ok, c.ok) << c.name;
    EXPECT_EQ(r->text, c.text) << c.name;
  }
  // Only the exact "known" reached the handler's body.
  EXPECT_EQ(runs, 1);
}

// invoke passes the JSON text through as the arguments, invoke_raw delivers RawBytes, and
// Invocation.window is the label the call came from.
TEST(Commands, TheHandlerSeesNameWindowAndArgumentsOrRawBytes) {
  Harness h;
  h.make("dialet");
  std::vector<Invocation> seen;
  h.on_command = [&](App&, const Invocation& i, const Reply& r) {
    seen.push_back(i);
    r.ok("null");
    return true;
  };
  h.backend->invoke("dialet", "a", R"({"on":true})");
  h.backend->invoke_raw("main", "b");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].name, "a");
  EXPECT_EQ(seen[0].window, "dialet");
  EXPECT_EQ(seen[0].args, CommandArgs(R"({"on":true})"));
  EXPECT_EQ(seen[1].name, "b");
  EXPECT_EQ(seen[1].window, "main");
  EXPECT_EQ(seen[1].args, CommandArgs(RawBytes{}));
}

// The first answer wins: error("first") returns true, the later ok() returns false, and the page
// sees only the error.
TEST(Commands, AReplyIsAnsweredOnceEvenWhenAnsweredTwiceOrDropped) {
  Harness h;
  std::vector<bool> second;
  h.on_command = [&](App&, const Invocation& i, const Reply& r) {
    if (i.name == "twice") {
      EXPECT_TRUE(r.error("first"));
      second.push_back(r.ok("2"));
      EXPECT_TRUE(r.answered());
    }
    // "drop": taken, never answered, no copy kept.
    return true;
  };
  auto twice = h.backend->invoke("main", "twice");
  EXPECT_FALSE(twice->ok);
  EXPECT_EQ(twice->text, "first");
  EXPECT_EQ(second, std::vector<bool>{false});

  // The handler returned true without answering or keeping the Reply, so the page gets the "ended
  // without a reply" error by the time invoke returns.
  auto dropped = h.backend->invoke("main", "drop");
  ASSERT_TRUE(dropped->answered);
  EXPECT_FALSE(dropped->ok);
  EXPECT_EQ(dropped->text, "command drop ended without a reply");
}

// A slow command answered from the blocking pool holds nothing up: other commands are
// answered meanwhile, and its reply arrives later, after the events it sent first.
TEST(Commands, ALongJobRepliesLaterFromThePoolWithoutBlockingOthers) {
  Harness h;
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  // Read by the listener to learn whether the reply had already landed when the progress event
  // reached native listeners.
  std::shared_ptr<PageResult> slow;
  bool reply_seen_before_event = false;
  h.app->listen("progress", [&](App&, const Event&) { reply_seen_before_event = slow && slow->answered; });
  h.on_command = [&](App& app, const Invocation& i, const Reply& r) {
    if (i.name == "fast") return r.ok("1"), true;
    // The Reply is captured by value so it stays answerable after the handler returns; the job
    // blocks on `release` until the test opens it.
    app.spawn_blocking([&, r, &app2 = app] {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return release; });
      app2.emit("progress", "{\"done\":true}");
      r.ok("\"slow done\"");
    });
    return true;
  };
  slow = h.backend->invoke("main", "slow");
  EXPECT_FALSE(slow->answered);
  // A label with no window is answered "window not found" before any handler runs.
  auto fast = h.backend->invoke("dialet-less", "fast");  // no such window
  EXPECT_EQ(fast->text, "window not found");
  fast = h.backend->invoke("main", "fast");
  EXPECT_TRUE(fast->ok);
  // The fast command was answered while the slow job was still parked in the pool.
  EXPECT_FALSE(slow->answered);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  // pump_until runs the main queue until the job's reply has arrived.
  ASSERT_TRUE(h.backend->pump_until([&] { return slow->answered; }));
  EXPECT_TRUE(slow->ok);
  EXPECT_EQ(slow->text, "\"slow done\"");
  // The job emitted before replying, and the event reached native listeners first.
  EXPECT_FALSE(reply_seen_before_event);
  ASSERT_FALSE(h.backend->window("main")->events.empty());
  EXPECT_EQ(h.backend->window("main")->events.back().payload_json, "{\"done\":true}");
}

// Six jobs each block until `open`; the test waits until two are running, releases them all, and
// then checks that all six finished and no more than two ever ran at once.
TEST(BlockingPool, RunsEveryJobWithNoMoreThreadsThanItsSize) {
  Harness h;  // pool of 2
  std::mutex mu;
  std::condition_variable cv;
  int running = 0, peak = 0, done = 0;
  bool open = false;
  for (int i = 0; i < 6; ++i) {
    h.app->spawn_blocking([&] {
      std::unique_lock lock(mu);
      peak = std::max(peak, ++running);
      cv.notify_all();
      cv.wait(lock, [&] { return open; });
      --running;
      ++done;
      cv.notify_all();
    });
  }
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return running == 2; });
  open = true;
  cv.notify_all();
  cv.wait(lock, [&] { return done == 6; });
  EXPECT_EQ(peak, 2);
}

// Managed state is keyed by type: a second manage() of the same type returns false and keeps the
// first value, and state<T>() names the field and the command in its error when nothing is managed
// yet.
TEST(State, LookupByTypeAndTheNotManagedText) {
  Builder b;
  b.manage(Counter{7});
  Harness h(std::move(b));
  auto c = h.app->state<Counter>("state", "set_live");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ((*c)->n, 7);
  EXPECT_FALSE(h.app->manage(Counter{8}));  // first one stays
  EXPECT_EQ(h.app->try_state<Counter>()->n, 7);

  auto missing = h.app->state<Name>("d", "feedback_list");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message,
            "state not managed for field `d` on command `feedback_list`. You must call `.manage()` before "
            "using this command");
  // State can be added after start(), and later lookups find it.
  EXPECT_TRUE(h.app->manage(Name{"later"}));
  EXPECT_EQ((*h.app->state<Name>("d", "feedback_list"))->text, "later");

  // Managed state is reachable from other threads.
  std::string from_thread;
  std::thread([&] { from_thread = (*h.app->state<Name>("d", "x"))->text; }).join();
  EXPECT_EQ(from_thread, "later");
}

// Configured windows are created before the setup hook runs, so setup sees main, still hidden; a
// setup error fails start() with its message prefixed.
TEST(Start, ConfiguredWindowsExistBeforeSetupAndASetupErrorEndsTheStart) {
  bool saw_hidden_main = false;
  Harness ok(Builder(), [&](App& app) -> Result<void> {
    auto w = app.get_window("main");
    saw_hidden_main = w && w->is_visible().ok() && !w->is_visible().value();
    return {};
  });
  EXPECT_TRUE(saw_hidden_main);

  Harness failing(
      Builder(), [](App&) -> Result<void> { return Error{"No such file or directory (os error 2)"}; }, false);
  auto r = failing.app->start();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message,
            "Failed to setup app: error encountered during setup hook: No such file or directory (os error 2)");
  // run() after a failed start reports it and returns 1 without entering the loop.
  EXPECT_EQ(failing.app->run(), 1);  // run() reports the same failure and gives up

  Harness no_window(Builder(), nullptr, false);
  // A native window-creation failure during start() comes back with its message unchanged.
  no_window.backend->fail(HeadlessOp::CreateWindow, "no display");
  EXPECT_EQ(no_window.app->start().error().message, "no display");
}

// build() checks the context before anything starts: an empty label, a repeated label or an empty
// asset list is refused with its own message.
TEST(Start, BuildRejectsAnUnusableContext) {
  struct Case {
    std::vector<std::string> labels;
    bool with_assets;
    std::string error;
  } cases[] = {
      {{""}, true, "a configured window has no label"},
      {{"main", "main"}, true, "two configured windows have the label `main`"},
      {{"main"}, false, "the page has no assets"},
  };
  for (const auto& c : cases) {
    Context ctx = test_context();
    ctx.windows.clear();
    for (const auto& l : c.labels) ctx.windows.push_back(labelled(l));
    if (!c.with_assets) ctx.assets = {};
    auto r = Builder().build(ctx, std::make_shared<HeadlessBackend>());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, c.error);
  }
}

// request_close returns whether the window actually closed.
TEST(Windows, CloseRequestsGoThroughTheHandlers) {
  Harness h;
  auto dialet = h.make("dialet");
  ASSERT_TRUE(h.app->get_window("main")->show().ok());

  // main's request is prevented by the harness, so the window stays alive and visible.
  EXPECT_FALSE(h.backend->request_close("main"));  // prevented: stays, as it was
  EXPECT_TRUE(h.backend->window("main")->alive);
  EXPECT_TRUE(h.backend->window("main")->visible);

  EXPECT_TRUE(h.backend->request_close("dialet"));
  EXPECT_FALSE(h.backend->window("dialet")->alive);
  EXPECT_FALSE(h.app->get_window("dialet"));
  EXPECT_EQ(dialet.show().error().message, "window not found: dialet");
  // Both requests reached the handler, but only dialet went on to "gone".
  EXPECT_EQ(h.window_events, (std::vector<std::string>{"main:close", "dialet:close", "dialet:gone"}));

  // The label is free again: a new window, a new page.
  auto again = h.app->create_window(labelled("dialet"));
  ASSERT_TRUE(again.ok());
  EXPECT_NE(again->id(), dialet.id());
  EXPECT_EQ(h.app->create_window(labelled("dialet")).error().message,
            "a window with the label `dialet` already exists");
}

// fail(op, message) makes that native operation fail with the message, and fail(op, nullopt)
// clears it; with the failure cleared, the same call gives no message.
TEST(Windows, NativeFailuresReachTheCaller) {
  Harness h;
  auto w = *h.app->get_window("main");
  struct Case {
    HeadlessOp op;
    std::function<std::string()> call;
  } cases[] = {
      {HeadlessOp::Show, [&] { return w.show().error().message; }},
      {HeadlessOp::Hide, [&] { return w.hide().error().message; }},
      {HeadlessOp::Focus, [&] { return w.focus().error().message; }},
      {HeadlessOp::IsVisible, [&] { return w.is_visible().error().message; }},
      {HeadlessOp::CreateWindow, [&] { return h.app->create_window(labelled("x")).error().message; }},
  };
  for (auto& c : cases) {
    h.backend->fail(c.op, "boom");
    EXPECT_EQ(c.call(), "boom");
    h.backend->fail(c.op, std::nullopt);
    EXPECT_EQ(c.call(), "");
  }
}

TEST(Events, ReachTheTargetedListeningPagesAndNativeListenersInOrder) {
  Harness h;
  h.make("dialet");
  h.make("mute");
  h.make("main2");
  std::vector<std::string> native;
  // An empty event name listens to every event; the listener records name, target and source.
  auto all = h.app->listen(
      "", [&](App&, const Event& e) { native.push_back("*" + e.name + "@" + e.target + "<" + e.source); });
  h.app->listen("manual-score", [&](App&, const Event& e) { native.push_back("ms:" + e.payload_json); });

  h.app->emit("lm-status", "{\"state\":\"ready\"}");
  h.app->emit_to("main", "open-samples");
  // No page has the label "Main", since labels are case-sensitive, but the catch-all native
  // listener still sees the event.
  h.app->emit_to("Main", "never");
  // An emit from another thread is queued and delivered only when pump() runs the main queue.
  std::thread([&] { h.app->emit_to("dialet", "from-thread", "1"); }).join();
  h.backend->pump();

  auto names = [&](const std::string& label) {
    std::vector<std::string> out;
    for (auto& e : h.backend->window(label)->events) out.push_back(e.name + "=" + e.payload_json);
    return out;
  };
  EXPECT_EQ(names("main"), (std::vector<std::string>{"lm-status={\"state\":\"ready\"}", "open-samples=null"}));
  EXPECT_EQ(names("dialet"), (std::vector<std::string>{"lm-status={\"state\":\"ready\"}", "from-thread=1"}));
  EXPECT_TRUE(names("main2").empty());  // not granted: grants name exact labels
  EXPECT_TRUE(names("mute").empty());   // no "listen" in its grant

  // A page's emitTo reaches the pages with that label and native listeners.
  PageMessage m;
  m.document_uri = "orvella://localhost/index.html";
  const std::string payload = R"({"result":null,"source":"paste","text":"hi"})";
  // A page's emitTo is checked against main's grant and then delivered to dialet's page, with main
  // as its source.
  m.request = EmitToRequest{"dialet", "manual-score", payload};
  auto r = h.backend->page_message("main", m);
  EXPECT_TRUE(r->ok);
  EXPECT_EQ(r->text, "null");
  EXPECT_EQ(names("dialet").back(), "manual-score=" + payload);
  // main's page did not get its own emitTo aimed at dialet.
  EXPECT_EQ(names("main").size(), 2u);

  // After unlisten only the "manual-score" listener remains, so "after" does not appear in
  // `native`.
  h.app->unlisten(all);
  h.app->emit("after");
  h.backend->pump();
  // Program emits have an empty source; a page emitTo carries the sending label, and listeners run
  // in the order they were registered.
  EXPECT_EQ(native, (std::vector<std::string>{"*lm-status@<", "*open-samples@main<", "*never@Main<",
                                              "*from-thread@dialet<", "*manual-score@dialet<main", "ms:" + payload}));

  // One window's own emit.
  ASSERT_TRUE(h.app->get_window("main")->emit("only", "2").ok());
  h.backend->pump();
  EXPECT_EQ(names("main").back(), "only=2");
  EXPECT_EQ(names("dialet").back(), "after=null");  // not "only"
}

// A drop becomes a "file-drop" event for that window's page alone: read contents are base64 (the
// four bytes "abcd" give "YWJjZA=="), and an unread file has a size and a null content instead.
TEST(Events, AFileDropReachesOnlyThePageItLandedOn) {
  Harness h;
  h.make("dialet");
  h.make("mute");
  std::vector<std::string> native;
  h.app->listen("", [&](App&, const Event& e) { native.push_back(e.name); });
  h.app->emit_to("main", "before");
  FileDrop d;
  d.files.push_back({"Notes \"1\".MD", "", std::string("hi\0\xff\n", 5), std::nullopt});
  d.files.push_back({"big.txt", "text/plain", std::nullopt, 20000000});  // not read
  d.files.push_back({"a.txt", "text/plain", std::string("abcd"), std::nullopt});
  d.text = "caf\u00e9";
  h.backend->drop("main", d);
  h.backend->drop("mute", d);  // may not listen: nothing arrives
  // An empty drop still sends an event, with an empty file list and a null text.
  h.backend->drop("dialet", FileDrop{});

  auto& main = h.backend->window("main")->events;
  ASSERT_EQ(main.size(), 2u);
  EXPECT_EQ(main[0].name, "before");  // in order with other events
  EXPECT_EQ(main[1].name, "file-drop");
  EXPECT_EQ(main[1].payload_json,
            R"({"files":[{"name":"Notes \"1\".MD","type":"","size":null,"content":"aGkA/wo="},)"
            R"({"name":"big.txt","type":"text/plain","size":20000000,"content":null},)"
            R"({"name":"a.txt","type":"text/plain","size":null,"content":"YWJjZA=="}],"text":"café"})");
  EXPECT_TRUE(h.backend->window("mute")->events.empty());
  ASSERT_EQ(h.backend->window("dialet")->events.size(), 1u);
  EXPECT_EQ(h.backend->window("dialet")->events[0].payload_json, R"({"files":[],"text":null})");
  // Native listeners never receive drops.
  EXPECT_EQ(native, std::vector<std::string>{"before"});  // a drop is the page's, not the program's
}

// A message of that kind, as the bridge script would send it.
PageRequest request_of_kind(const std::string& kind) {
  if (kind == "invoke") return InvokeRequest{"anything"};
  if (kind == "emitTo") return EmitToRequest{"main", "x"};
  if (kind == "openUrl") return OpenUrlRequest{"https://example.com/"};
  if (kind == "startDragging") return StartDraggingRequest{};
  // Any other kind, "listen" included, becomes UnknownRequest and is refused as an unknown bridge
  // operation.
  return UnknownRequest{kind};
}

// Only our own page, in its top frame, with the view's token, may use the bridge, and
// only with the operations its window is granted.
TEST(Bridge, MessagesAreCheckedBeforeAnythingRuns) {
  // The opener plugin is registered so openUrl is known here; `runs` counts how many invokes
  // reached the handler.
  Builder b;
  b.plugin(opener_plugin());
  Harness h(std::move(b));
  h.make("mute");
  h.make("dialet");
  int runs = 0;
  h.on_command = [&](App&, const Invocation&, const Reply& r) { return ++runs, r.ok("null"), true; };
  // The document URI must be exactly the orvella scheme with host localhost and no port or user
  // part, and both the view token and the top frame are required; after that, the kind is checked,
  // and then the window's grant.
  const std::string refused = "refused: the message does not come from the application's page";
  struct Case {
    std::string window, uri, kind;
    bool token, top;
    bool ok;
    std::string text;
  } cases[] = {
      {"main", "orvella://localhost/index.html", "invoke", true, true, true, "null"},
      {"main", "orvella://localhost", "invoke", true, true, true, "null"},
      {"dialet", "orvella://localhost/index.html?view=dialet", "invoke", true, true, true, "null"},
      {"main", "orvella://localhost.evil.example/index.html", "invoke", true, true, false, refused},
      {"main", "orvella://localhost:8080/index.html", "invoke", true, true, false, refused},
      {"main", "orvella://localhost@evil/", "invoke", true, true, false, refused},
      {"main", "http://localhost/index.html", "invoke", true, true, false, refused},
      {"main", "file:///tmp/dropped.txt", "invoke", true, true, false, refused},
      {"main", "about:blank", "invoke", true, true, false, refused},
      {"main", "orvella://localhost/index.html", "invoke", false, true, false, refused},
      {"main", "orvella://localhost/index.html", "invoke", true, false, false, refused},
      {"main", "orvella://localhost/index.html", "eval", true, true, false, "unknown bridge operation `eval`"},
      {"main", "orvella://localhost/index.html", "listen", true, true, false, "unknown bridge operation `listen`"},
      {"mute", "orvella://localhost/index.html", "invoke", true, true, true, "null"},
      {"mute", "orvella://localhost/index.html", "emitTo", true, true, false,
       "`emitTo` is not allowed in window `mute`"},
      {"mute", "orvella://localhost/index.html", "startDragging", true, true, false,
       "`startDragging` is not allowed in window `mute`"},
      {"dialet", "orvella://localhost/index.html", "startDragging", true, true, true, "null"},
  };
  int expected_runs = 0;
  for (const auto& c : cases) {
    PageMessage m;
    m.document_uri = c.uri;
    m.request = request_of_kind(c.kind);
    m.token_ok = c.token;
    m.main_frame = c.top;
    auto r = h.backend->page_message(c.window, m);
    ASSERT_TRUE(r->answered) << c.uri;
    EXPECT_EQ(r->ok, c.ok) << c.window << " " << c.uri << " " << c.kind;
    EXPECT_EQ(r->text, c.text) << c.window << " " << c.uri << " " << c.kind;
    if (c.ok && c.kind == "invoke") ++expected_runs;
  }
  EXPECT_EQ(runs, expected_runs);
  // Only dialet's granted startDragging reached the backend.
  EXPECT_EQ(h.backend->window("dialet")->drag_count, 1);
}

// opener_allows accepts only http, https (any case), mailto and tel; through the bridge a refused
// URL is named in the error, and without the plugin every openUrl gets the same "not registered"
// answer.
TEST(Opener, OnlyWebMailAndPhoneAddressesOpen) {
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {"https://account.maplewick.com/app/authorize?x=1", true},
      {"http://127.0.0.1:8080/", true},
      {"HTTPS://EXAMPLE.COM/", true},
      {"mailto:someone@example.com", true},
      {"tel:+15551234", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/", false},
      {"httpx://example.com/", false},
      {"http:example.com", false},
      {"orvella://localhost/index.html", false},
      {"", false},
  };
  Builder b;
  b.plugin(opener_plugin());
  Harness h(std::move(b));
  Harness without;
  for (const auto& c : cases) {
    EXPECT_EQ(opener_allows(c.url), c.allowed) << c.url;
    PageMessage m;
    m.document_uri = "orvella://localhost/index.html";
    m.request = OpenUrlRequest{c.url};
    auto r = h.backend->page_message("main", m);
    EXPECT_EQ(r->ok, c.allowed) << c.url;
    if (!c.allowed) {
      EXPECT_EQ(r->text, "url not allowed: " + c.url);
    }
    auto w = without.backend->page_message("main", m);
    EXPECT_EQ(w->text, "the opener plugin is not registered");
  }
  // The five allowed cases were handed to the backend.
  EXPECT_EQ(h.backend->opened_urls().size(), 5u);
  h.backend->fail(HeadlessOp::OpenUrl, "no browser");
  std::optional<std::string> error;
  // A native open failure reaches the callback, which has already run when the check follows.
  h.app->open_url("https://example.com/", [&](Result<void> r) { error = r.error().message; });
  EXPECT_EQ(error, "no browser");
}

// Tray ids are unique and matched exactly; a failed set_title leaves the recorded title as it was,
// and a non-PNG icon is refused before the tray is made.
TEST(Tray, MadeFoundChangedAndClicked) {
  Harness h;
  std::vector<std::string> clicks;
  TrayOptions t;
  t.id = "orv-tray";
  t.icon_png = png_bytes();
  t.title = "\xe2\x80\x93";
  t.tooltip = "Orvella";
  t.menu = {MenuItem::item("show", "Open Orvella"), MenuItem::separator_item(), MenuItem::item("quit", "Quit")};
  t.on_menu = [&](App&, const std::string& id) { clicks.push_back(id); };
  ASSERT_TRUE(h.app->create_tray(t).ok());
  EXPECT_EQ(h.app->create_tray(t).error().message, "a tray icon with the id `orv-tray` already exists");
  EXPECT_FALSE(h.app->tray_by_id("orv-tray "));
  auto tray = h.app->tray_by_id("orv-tray");
  ASSERT_TRUE(tray);
  ASSERT_TRUE(tray->set_title("Mixed").ok());
  ASSERT_TRUE(tray->set_tooltip("Orvella: Mixed").ok());
  auto* rec = h.backend->tray("orv-tray");
  EXPECT_EQ(rec->title, "Mixed");
  EXPECT_EQ(rec->tooltip, "Orvella: Mixed");
  ASSERT_EQ(rec->options.menu.size(), 3u);
  EXPECT_TRUE(rec->options.menu[1].separator);

  h.backend->click_menu("show");
  // click_menu without an id reaches this tray; with another tray's id it does not.
  h.backend->click_menu("quit", "orv-tray");
  h.backend->click_menu("show", "other-tray");
  EXPECT_EQ(clicks, (std::vector<std::string>{"show", "quit"}));

  h.backend->fail(HeadlessOp::SetTitle, "gone");
  EXPECT_EQ(tray->set_title("High").error().message, "gone");
  EXPECT_EQ(rec->title, "Mixed");

  t.id = "second";
  h.backend->fail(HeadlessOp::CreateTray, "no tray");
  EXPECT_EQ(h.app->create_tray(t).error().message, "no tray");
  h.backend->fail(HeadlessOp::CreateTray, std::nullopt);
  t.icon_png = {'G', 'I', 'F', '8', '9', 'a'};
  EXPECT_EQ(h.app->create_tray(t).error().message, "the tray icon image is not a PNG image");
}

// tray_available() follows whether the backend reports a status-notifier host.
TEST(Tray, AvailabilityFollowsTheStatusNotifierHost) {
  for (bool present : {true, false}) {
    auto backend = std::make_shared<HeadlessBackend>();
    backend->set_tray_host(present);
    auto app = Builder().build(test_context(), backend);
    ASSERT_TRUE(app.ok());
    EXPECT_EQ(app.value()->tray_available(), present);
  }
}

TEST(Exit, FromAnotherThreadEndsTheLoopWithTheCode) {
  Harness h;
  // An exit requested before run() is kept, so run() returns its code at once.
  std::thread t([&] { h.app->exit(3); });
  EXPECT_EQ(h.app->run(), 3);
  t.join();
  Harness now;
  // Work queued before run() runs inside the loop and can end it.
  now.app->run_on_main([](App& a) { a.exit(0); });
  EXPECT_EQ(now.app->run(), 0);
}

TEST(MainThread, WorkFromOtherThreadsRunsOnTheMainLoopInOrder) {
  Harness h;
  std::vector<int> order;
  std::vector<bool> on_main;
  std::thread([&] {
    for (int i = 0; i < 3; ++i)
      h.app->run_on_main([&, i](App& a) {
        order.push_back(i);
        on_main.push_back(a.on_main_thread());
      });
  }).join();
  // Queued work waits for the main loop and then runs in the order it was queued, always on the
  // main thread.
  EXPECT_TRUE(order.empty());  // nothing runs until the main loop does
  h.backend->pump();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(on_main, (std::vector<bool>{true, true, true}));
}

// An absolute XDG_DATA_HOME is used as is; a relative or empty one is ignored, and the path falls
// back to HOME/.local/share.
TEST(Paths, DataHomeFollowsXdgThenHome) {
  struct Case {
    const char* xdg;
    const char* home;
    std::string expect;
  } cases[] = {
      {"/x/data", "/home/u", "/x/data"},
      {"relative/data", "/home/u", "/home/u/.local/share"},
      {"", "/home/u", "/home/u/.local/share"},
      {nullptr, "/home/v", "/home/v/.local/share"},
  };
  std::string old_xdg = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  Harness h;
  for (const auto& c : cases) {
    if (c.xdg)
      setenv("XDG_DATA_HOME", c.xdg, 1);
    else
      unsetenv("XDG_DATA_HOME");
    setenv("HOME", c.home, 1);
    auto p = h.app->data_home();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->string(), c.expect);
  }
  // Restores the environment seen before the test.
  old_xdg.empty() ? unsetenv("XDG_DATA_HOME") : setenv("XDG_DATA_HOME", old_xdg.c_str(), 1);
  setenv("HOME", old_home.c_str(), 1);
}

TEST(Assets, ServedDecompressedByPathWithTheirType) {
  auto assets = embedded_assets();
  ASSERT_FALSE(assets.empty());
  auto index = serve_asset(assets, "/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->mime, "text/html");
  EXPECT_NE(index->bytes.find("<div id=\"root\">"), std::string::npos);
  // "/", "", a query and a fragment all serve index.html; a path without the leading slash, with
  // different case or with ".." is not found.
  for (std::string alias : {"/", "", "/index.html?view=dialet", "/index.html#x"}) {
    auto a = serve_asset(assets, alias);
    ASSERT_TRUE(a) << alias;
    EXPECT_EQ(a->bytes, index->bytes) << alias;
  }
  for (std::string missing : {"/nope.js", "index.html", "/INDEX.HTML", "/../index.html"})
    EXPECT_FALSE(serve_asset(assets, missing)) << missing;
  for (const auto& a : assets) {
    auto s = serve_asset(assets, a.path);
    ASSERT_TRUE(s) << a.path;
    // Each asset decompresses to exactly plain_size bytes, and its type follows its extension.
    EXPECT_EQ(s->bytes.size(), a.plain_size);
    std::string_view want = a.path.ends_with(".js")    ? "text/javascript"
                            : a.path.ends_with(".css") ? "text/css"
                            : a.path.ends_with(".png") ? "image/png"
                                                       : a.mime;
    EXPECT_EQ(a.mime, want) << a.path;
  }
  // A damaged entry is not served.
  Asset broken = assets[0];
  // With plain_size off by one, the entry no longer matches its data and is not served.
  broken.plain_size += 1;
  EXPECT_FALSE(serve_asset(std::span<const Asset>(&broken, 1), broken.path));
}

}  // namespace
}  // namespace orv::desktop
