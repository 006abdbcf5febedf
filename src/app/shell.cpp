#include "app/shell.h"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/config.h"
#include "app/dispatch.h"
#include "app/front_text.h"
#include "core/random.h"
#include "desktop/config.h"

namespace orv::app {

namespace fs = std::filesystem;
using desktop::App;

Result<void> setup_app(App& app, const ShellOptions& options, std::shared_ptr<std::atomic<bool>> live) {
  const fs::path data_dir = resolve_data_dir(options.env);
  // Private before anything is written into it; an older, open folder is tightened.
  make_data_dir_private(data_dir);

  RandomSource random = options.random;
  if (!random) random = [](void* b, std::size_t n) { return random_bytes(b, n); };
  auto loaded = load_or_create_extension_token(data_dir, random);
  if (!loaded) return Error{loaded.error()};
  const std::string token = loaded.value().token;

  ExtState ext{token};
  ext.token_unsaved = loaded.value().unsaved;
  app.manage(std::move(ext));
  app.manage(DataDir{data_dir});

  const fs::path models_dir = data_dir / "models";
  const lm::Settings settings = lm::read_settings(data_dir / "settings.json");
  auto lm_state = options.catalog ? std::make_shared<lm::LmState>(models_dir, settings, *options.catalog)
                                  : std::make_shared<lm::LmState>(models_dir, settings);
  // Model files nobody has checked yet (put in place by hand) are checked now, off
  // this thread, so the status is right before a reading needs it.
  lm::start_file_checks(lm_state, lm_events(app));
  app.manage(LmHandle{std::move(lm_state)});

  auto slot = std::make_shared<ExtSnapshotSlot>();
  if (options.start_bridge) {
    if (auto started = options.start_bridge(app, token, slot); !started) {
      auto* ext = app.try_state<ExtState>();
      ext->listening = false;
      ext->error = started.error().message;
      ext->port_taken = started.error().os_errno == EADDRINUSE;
    }
  }

  desktop::TrayOptions tray;
  tray.id = kTrayId;
  tray.menu = {
      desktop::MenuItem::item("show", "Open Orvella"),
      desktop::MenuItem::item("dialet", "Show/Hide Floating Dialet"),
      desktop::MenuItem::item("samples", "Saved Samples\u2026"),
      desktop::MenuItem::separator_item(),
      desktop::MenuItem::item("quit", "Quit Orvella"),
  };
  auto png = tray_icon_png();
  tray.icon_png.assign(png.begin(), png.end());
  tray.icon_template = true;
  tray.icon_svg = std::string(tray_icon_svg());
  tray.title = kNoBand;
  tray.tooltip = "Orvella";
  tray.on_menu = [](App& a, const std::string& id) { handle_tray_menu(a, id); };
  if (app.tray_available()) {
    auto made = app.create_tray(std::move(tray));
    if (!made) return Error{made.error()};
  } else {
    // No panel shows trays: the window is the only way in, so show it now.
    // The icon is still offered in case a panel comes later.
    (void)app.create_tray(std::move(tray));
    show_main_window(app);
  }

  // Kept as the pages got it, so a floating window made later can start from it
  // (the monitor sends a text only once). Only what the program sent counts, not a
  // page's own emitTo of that name.
  app.manage(LastFrontText{});
  app.listen("front-text", [](App& a, const desktop::Event& ev) {
    if (!ev.source.empty() || !ev.target.empty()) return;
    if (auto* last = a.try_state<LastFrontText>()) last->payload_json = ev.payload_json;
  });
  if (options.start_monitor) options.start_monitor(app, std::move(live), std::move(slot));
  return {};
}

void hide_main_on_close(App* app, desktop::Window& window, desktop::WindowEvent& event) {
  if (event.kind() != desktop::WindowEventKind::CloseRequested) return;
  if (window.label() != "main") return;
  if (app && !app->tray_available()) {
    // Without a tray nothing could show the window again: closing it quits.
    app->exit(0);
    return;
  }
  event.prevent_close();
  (void)window.hide();
}

void show_main_window(App& app) {
  auto w = app.get_window("main");
  if (!w) return;
  (void)w->show();
  (void)w->focus();
}

void toggle_dialet_window(App& app) {
  if (auto w = app.get_window("dialet")) {
    auto visible = w->is_visible();
    if (visible.ok() && visible.value()) {
      (void)w->hide();
    } else {
      (void)w->show();
    }
    return;
  }
  auto made = app.create_window(dialet_window_options());
  if (!made) return;
  // Straight to the new page, ahead of any front text still queued, which then
  // reaches it after this one as it reaches the other windows.
  if (auto* last = app.try_state<LastFrontText>(); last && last->payload_json)
    (void)made.value().emit_first("front-text", *last->payload_json);
}

void handle_tray_menu(App& app, const std::string& id) {
  if (id == "show") {
    show_main_window(app);
  } else if (id == "dialet") {
    toggle_dialet_window(app);
  } else if (id == "samples") {
    show_main_window(app);
    app.emit_to("main", "open-samples", "null");
  } else if (id == "quit") {
    app.exit(0);
  }
}

std::string band_title(std::string_view band) {
  if (band == "low") return "Low";
  if (band == "mixed") return "Mixed";
  if (band == "high") return "High";
  return kNoBand;
}

void set_band(App& app, std::string_view band) {
  auto tray = app.tray_by_id(kTrayId);
  if (!tray) return;
  const std::string title = band_title(band);
  (void)tray->set_title(title);
  (void)tray->set_tooltip("Orvella: " + title);
}

namespace {

struct ContextJob {
  std::span<const desktop::Asset> assets;
  desktop::Context ctx;
};

void* build_context(void* p) {
  auto* job = static_cast<ContextJob*>(p);
  job->ctx = app_context(job->assets);
  return nullptr;
}

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::exit(1);
}

// The context (digests of the page's scripts included) is made on a thread with a
// generous stack, as the framework expects, and is complete before the build.
desktop::Context context_on_big_stack(std::span<const desktop::Asset> assets) {
  ContextJob job{assets, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_t thread;
  if (pthread_attr_setstacksize(&attr, 8388608) != 0 || pthread_create(&thread, &attr, build_context, &job) != 0) {
    die("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attr);
  if (int rc = pthread_join(thread, nullptr); rc != 0) {
    die(std::string("failed to join thread: ") + std::strerror(rc));
  }
  return std::move(job.ctx);
}

}  // namespace

Result<std::unique_ptr<App>> assemble_app(std::shared_ptr<desktop::Backend> backend, ShellOptions options,
                                          std::span<const desktop::Asset> assets) {
  auto live = std::make_shared<std::atomic<bool>>(true);
  auto opts = std::make_shared<const ShellOptions>(std::move(options));
  desktop::Builder builder;
  builder.plugin(desktop::opener_plugin());
  builder.manage(Live{live});
  builder.on_command(make_dispatcher(opts));
  // Window events carry no application; the setup hook, which runs before any
  // event can arrive, tells the handler which one it is.
  auto app_cell = std::make_shared<std::atomic<App*>>(nullptr);
  builder.setup([opts, live, app_cell](App& app) {
    app_cell->store(&app);
    return setup_app(app, *opts, live);
  });
  builder.on_window_event(
      [app_cell](desktop::Window& w, desktop::WindowEvent& e) { hide_main_on_close(app_cell->load(), w, e); });
  return builder.build(context_on_big_stack(assets), std::move(backend));
}

void end_model_work(App& app) {
  lm::stop_model_work();
  app.end_blocking_jobs();
  if (auto* lm = app.try_state<LmHandle>(); lm && lm->state) {
    // A model file being checked is given up at its next read; wait for that.
    { std::lock_guard reads_done(lm->state->check_reads); }
    lm->state->fast_model.lock()->reset();
    lm->state->careful_models.lock()->reset();
  }
}

void app_main(std::shared_ptr<desktop::Backend> backend) {
  ShellOptions options;
  options.start_bridge = start_extension_bridge;
  options.start_monitor = start_front_monitor;
  auto app = assemble_app(std::move(backend), std::move(options), desktop::embedded_assets());
  if (!app) die("error while running Orvella: " + app.error().message);
  const int code = app.value()->run();
  // exit() must not run while a reading is inside llama.cpp.
  end_model_work(*app.value());
  // The process ends here; nothing else is unwound.
  std::exit(code);
}

}  // namespace orv::app
