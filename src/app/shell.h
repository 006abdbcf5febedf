// The application shell: assembly, the setup step, the tray and the windows.
// Thread contract: main thread only, but band_title (pure, any thread) and the
// options' `score`, which runs on the scoring worker.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/datadir.h"
#include "app/state.h"
#include "app/token.h"
#include "desktop/app.h"
#include "lm/score_text.h"
#include "lm/state.h"

namespace orv::app {

inline constexpr const char* kTrayId = "orv-tray";
inline constexpr const char* kNoBand = "\u2013";  // EN DASH

// What the shell takes from its surroundings. The defaults are the program's;
// tests replace single pieces (environment, random source, scorer, catalog).
struct ShellOptions {
  EnvLookup env = process_env;
  RandomSource random;  // empty: the kernel's random source
  std::function<lm::ScoreOutcome(std::shared_ptr<lm::LmState>, std::string)> score = lm::score_text;
  std::optional<lm::Catalog> catalog;  // empty: the real catalog below the compiled-in hub
  // Background threads; empty: not started (the program passes the real ones). The
  // bridge's start binds its port first and gives the error when it cannot.
  std::function<Result<void>(desktop::App&, std::string token, std::shared_ptr<ExtSnapshotSlot>)> start_bridge;
  std::function<void(desktop::App&, std::shared_ptr<std::atomic<bool>> live, std::shared_ptr<ExtSnapshotSlot>)>
      start_monitor;
};

// The setup hook: data directory, token, states, threads, tray.
Result<void> setup_app(desktop::App& app, const ShellOptions& options, std::shared_ptr<std::atomic<bool>> live);

// Window events: a close request on "main" hides it instead (or, without a tray
// to bring it back, lets it close and ends the program). `app` may be null
// before the setup step has run.
void hide_main_on_close(desktop::App* app, desktop::Window& window, desktop::WindowEvent& event);

void handle_tray_menu(desktop::App& app, const std::string& id);
void show_main_window(desktop::App& app);
// Shows or hides the floating window, or makes it; a new one is handed the last
// front text at once, ahead of anything still on its way.
void toggle_dialet_window(desktop::App& app);

// "Low", "Mixed", "High" for the three bands, otherwise "–".
std::string band_title(std::string_view band);
// The body of set_band: title and tooltip of the tray icon, when there is one.
void set_band(desktop::App& app, std::string_view band);

// Builds the application on `backend` with everything registered, ready to start
// (the binary calls run(), tests drive the headless backend).
Result<std::unique_ptr<desktop::App>> assemble_app(std::shared_ptr<desktop::Backend> backend, ShellOptions options,
                                                   std::span<const desktop::Asset> assets);

// After the main loop: stops the reading under way (at its next check inside
// llama.cpp), waits for it and frees the loaded models.
void end_model_work(desktop::App& app);

// The program: assembles on the given backend and runs until "Quit Orvella";
// ends the process with the event loop's exit code.
[[noreturn]] void app_main(std::shared_ptr<desktop::Backend> backend);

}  // namespace orv::app
