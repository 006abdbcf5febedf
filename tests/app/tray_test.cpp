// Tray menu, the main window's close, the floating window and the band title.
#include <nlohmann/json.hpp>

#include "app/config.h"
#include "shell_fixture.h"

namespace orv::app::testing {
namespace {

using desktop::HeadlessOp;

struct BandCase {
  std::string band;
  std::string title;
};

TEST_F(ShellTest, SetBandSetsTitleAndTooltip) {
  start();
  const BandCase cases[] = {
      {"low", "Low"},       {"mixed", "Mixed"}, {"high", "High"},      {"Mixed", "\u2013"},
      {"", "\u2013"},       {" low", "\u2013"}, {"low ", "\u2013"},    {"HIGH", "\u2013"},
      {"medium", "\u2013"}, {"lowx", "\u2013"}, {"mixed\n", "\u2013"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.band);
    // Start from a known other title so every case shows a change.
    invoke("set_band", "{\"band\":\"high\"}");
    // Setting "high" and then expecting "High" would show no change, so those cases first switch
    // to "low".
    if (c.title == "High") invoke("set_band", "{\"band\":\"low\"}");
    nlohmann::json args = {{"band", c.band}};
    auto r = invoke("set_band", args.dump());
    EXPECT_TRUE(r->ok);
    // A successful command answers with JSON null.
    EXPECT_EQ(r->text, "null");
    EXPECT_EQ(backend_->tray("orv-tray")->title, c.title);
    EXPECT_EQ(backend_->tray("orv-tray")->tooltip, "Orvella: " + c.title);
  }
}

TEST_F(ShellTest, SetBandWithoutABandLeavesTheTray) {
  start();
  invoke("set_band", "{\"band\":\"mixed\"}");
  // A missing key and a non-string value are both rejected with a message naming the command and
  // the key. In each case the tray keeps its previous "Mixed" title and tooltip.
  auto r = invoke("set_band", "{}");
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->text, "invalid args `band` for command `set_band`: command set_band missing required key band");
  EXPECT_EQ(backend_->tray("orv-tray")->title, "Mixed");
  r = invoke("set_band", "{\"band\":7}");
  EXPECT_EQ(r->text, "invalid args `band` for command `set_band`: invalid type: integer `7`, expected a string");
  EXPECT_EQ(backend_->tray("orv-tray")->tooltip, "Orvella: Mixed");
}

TEST_F(ShellTest, SetBandIgnoresTrayFailures) {
  start();
  // Only setting the title is made to fail. The command still succeeds and the tooltip is still
  // updated, so the two are set independently and the title error is swallowed.
  backend_->fail(HeadlessOp::SetTitle, "panel gone");
  auto r = invoke("set_band", "{\"band\":\"low\"}");
  EXPECT_TRUE(r->ok);
  EXPECT_EQ(backend_->tray("orv-tray")->tooltip, "Orvella: Low");
}

TEST_F(ShellTest, DialetTogglesWithoutReloading) {
  start();
  // Even passes use the command, odd passes the tray menu item. Both paths flip the same window,
  // which starts out shown.
  const bool expect_visible[] = {true, false, true, false};
  std::uint64_t id = 0;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    if (i % 2 == 0) {
      EXPECT_EQ(invoke("toggle_dialet")->text, "null");
    } else {
      backend_->click_menu("dialet");
    }
    auto* w = backend_->window("dialet");
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->alive);
    EXPECT_EQ(w->visible, expect_visible[i]);
    // The id is taken on the first pass and compared on every later one. This proves the window is
    // hidden and shown, not destroyed and rebuilt.
    if (i == 0) id = w->id;
    EXPECT_EQ(w->id, id);  // the same window and page throughout
  }
  auto* w = backend_->window("dialet");
  EXPECT_EQ(w->options.url, "index.html?view=dialet");
  EXPECT_EQ(w->options.title, "Orvella");
  EXPECT_EQ(w->options.width, 260);
  EXPECT_EQ(w->options.height, 150);
  EXPECT_FALSE(w->options.resizable);
  EXPECT_FALSE(w->options.decorations);
  EXPECT_TRUE(w->options.always_on_top);
  EXPECT_TRUE(w->options.all_workspaces);
  EXPECT_FALSE(backend_->window("main")->visible);  // the main window is not touched
}

TEST_F(ShellTest, DialetToggleSurvivesFailures) {
  start();
  // Creation fails: nothing on screen, the command still answers null; the next toggle creates it.
  backend_->fail(HeadlessOp::CreateWindow, "no display");
  auto r = invoke("toggle_dialet");
  EXPECT_TRUE(r->ok);
  EXPECT_EQ(r->text, "null");
  EXPECT_EQ(backend_->window("dialet"), nullptr);
  backend_->fail(HeadlessOp::CreateWindow, std::nullopt);
  invoke("toggle_dialet");
  ASSERT_NE(backend_->window("dialet"), nullptr);
  EXPECT_TRUE(backend_->window("dialet")->visible);

  // Visibility unknown: show it.
  backend_->fail(HeadlessOp::Hide, std::nullopt);
  invoke("toggle_dialet");
  EXPECT_FALSE(backend_->window("dialet")->visible);
  // When visibility cannot be read, each toggle shows the window rather than hiding it, so two
  // toggles in a row both leave it visible.
  backend_->fail(HeadlessOp::IsVisible, "cannot tell");
  invoke("toggle_dialet");
  EXPECT_TRUE(backend_->window("dialet")->visible);
  invoke("toggle_dialet");
  EXPECT_TRUE(backend_->window("dialet")->visible);
  backend_->fail(HeadlessOp::IsVisible, std::nullopt);

  // Hiding fails: ignored, the window stays.
  backend_->fail(HeadlessOp::Hide, "refused");
  r = invoke("toggle_dialet");
  EXPECT_EQ(r->text, "null");
  EXPECT_TRUE(backend_->window("dialet")->visible);
  backend_->fail(HeadlessOp::Hide, std::nullopt);

  // Closed by the user: the next toggle makes a new one.
  const auto old_id = backend_->window("dialet")->id;
  // true: unlike "main", this window really closes, so the next toggle must make a new one with a
  // new id.
  EXPECT_TRUE(backend_->request_close("dialet"));
  invoke("toggle_dialet");
  ASSERT_NE(backend_->window("dialet"), nullptr);
  EXPECT_TRUE(backend_->window("dialet")->alive);
  EXPECT_NE(backend_->window("dialet")->id, old_id);
}

TEST_F(ShellTest, ANewFloatingWindowStartsFromTheLastFrontText) {
  start();
  // Collects, in order, the payloads of the "front-text" events a window received.
  auto front_texts = [&](const std::string& label) {
    std::vector<std::string> out;
    for (const auto& e : backend_->window(label)->events)
      if (e.name == "front-text") out.push_back(e.payload_json);
    return out;
  };
  // Nothing sent yet: the new window gets nothing.
  invoke("toggle_dialet");
  EXPECT_EQ(front_texts("dialet"), std::vector<std::string>{});
  ASSERT_TRUE(backend_->request_close("dialet"));

  const std::string a = R"({"pid":7,"bundle":"gedit","kind":"window","app":"gedit","window":"A","text":"a"})";
  const std::string b = R"({"pid":7,"bundle":"gedit","kind":"window","app":"gedit","window":"B","text":"b"})";
  app_->emit("front-text", a);
  backend_->pump();
  // A page passing a text of that name on is not the monitor.
  desktop::PageMessage m;
  m.document_uri = "orvella://localhost/index.html";
  m.request = desktop::EmitToRequest{"main", "front-text", R"({"text":"from a page"})"};
  // A page's emit-to request of the same event name still reaches "main", as the last check shows.
  // It is not taken as the latest text for a new floating window, though.
  backend_->page_message("main", m);
  // The next text is on its way when the window is made: it comes after the last one.
  app_->emit("front-text", b);
  invoke("toggle_dialet");
  EXPECT_EQ(front_texts("dialet"), (std::vector<std::string>{a, b}));
  // Hidden and shown again, the same page has it already.
  invoke("toggle_dialet");
  invoke("toggle_dialet");
  EXPECT_EQ(front_texts("dialet"), (std::vector<std::string>{a, b}));
  // A window made anew (after a close) starts from the latest.
  ASSERT_TRUE(backend_->request_close("dialet"));
  backend_->click_menu("dialet");
  // A window made after a close gets only the most recent monitor text, b. The page's message is
  // not included.
  EXPECT_EQ(front_texts("dialet"), std::vector<std::string>{b});
  EXPECT_EQ(front_texts("main"), (std::vector<std::string>{a, R"({"text":"from a page"})", b}));
}

TEST_F(ShellTest, ClosingMainHidesItAndTheTrayBringsItBack) {
  start();
  backend_->click_menu("show");
  auto* main = backend_->window("main");
  ASSERT_TRUE(main->visible);
  // Each "show" focuses the window: once here and twice more below, giving 3.
  EXPECT_EQ(main->focus_count, 1);
  const auto id = main->id;

  // false: closing the main window is refused and the window is only hidden, keeping its id.
  EXPECT_FALSE(backend_->request_close("main"));
  main = backend_->window("main");
  EXPECT_TRUE(main->alive);
  EXPECT_FALSE(main->visible);
  EXPECT_EQ(main->id, id);

  backend_->click_menu("show");
  EXPECT_TRUE(backend_->window("main")->visible);
  EXPECT_EQ(backend_->window("main")->id, id);
  backend_->click_menu("show");  // already visible: focused again, nothing else
  EXPECT_EQ(backend_->window("main")->focus_count, 3);
  EXPECT_FALSE(backend_->exit_code().has_value());
}

TEST_F(ShellTest, OnlyTheWindowLabelledMainIsKept) {
  start();
  // Labels that are close to "main" get no protection; only an exact, case-sensitive "main" is
  // kept on close.
  for (const char* label : {"mainx", "Main", "mai"}) {
    SCOPED_TRACE(label);
    auto opts = dialet_window_options();
    opts.label = label;
    ASSERT_TRUE(app_->create_window(opts).ok());
    EXPECT_TRUE(backend_->request_close(label));
    EXPECT_FALSE(backend_->window(label)->alive);
  }
}

TEST_F(ShellTest, SavedSamplesShowsMainAndTellsOnlyIt) {
  start();
  invoke("toggle_dialet");
  // Focusing is made to fail. The main window is still shown and still told to open the samples.
  backend_->fail(HeadlessOp::Focus, "no focus");
  backend_->click_menu("samples");
  auto* main = backend_->window("main");
  EXPECT_TRUE(main->visible);
  ASSERT_FALSE(main->events.empty());
  EXPECT_EQ(main->events.back().name, "open-samples");
  EXPECT_EQ(main->events.back().payload_json, "null");
  for (const auto& e : backend_->window("dialet")->events) EXPECT_NE(e.name, "open-samples");
}

TEST_F(ShellTest, QuitExitsWithZeroAndUnknownItemsDoNothing) {
  start();
  backend_->click_menu("nothing");
  // Menu ids are matched exactly: "Quit" and an unknown id do nothing, while "quit" exits with
  // code 0.
  backend_->click_menu("Quit");
  EXPECT_FALSE(backend_->exit_code().has_value());
  backend_->click_menu("quit");
  EXPECT_EQ(backend_->exit_code(), 0);
}

TEST_F(ShellTest, WithoutATrayHostMainIsShownAndClosingItQuits) {
  // With no tray to bring it back, the main window is shown at start, and closing it ends the app.
  tray_host_ = false;
  start();
  EXPECT_TRUE(backend_->window("main")->visible);
  EXPECT_FALSE(backend_->exit_code().has_value());
  backend_->request_close("main");
  EXPECT_EQ(backend_->exit_code(), 0);
}

}  // namespace
}  // namespace orv::app::testing
