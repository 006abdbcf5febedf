// A shell on the headless backend, with its data in a fresh temporary directory.
#pragma once

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/shell.h"
#include "desktop/headless.h"
#include "support/files.h"

namespace orv::app::testing {

namespace fs = std::filesystem;

// Compresses a string with Brotli at default quality and window. The buffer starts at the
// encoder's worst-case bound plus 16 spare bytes. n goes in as that capacity and comes back as the
// bytes actually written, so the resize trims the output to exactly the compressed stream. A
// failed compression is reported through EXPECT_TRUE, and the test goes on.
inline std::vector<unsigned char> brotli(const std::string& plain) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
  size_t n = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const uint8_t*>(plain.data()), &n, out.data()));
  out.resize(n);
  return out;
}

// A page of one file and one script: enough for the framework to build windows.
inline std::span<const desktop::Asset> test_assets() {
  static const std::string html = "<!doctype html><title>Orvella</title><div id=\"root\"></div>";
  static const std::string js = "console.log(1)";
  // Function-local statics are built once, on the first call. Because of that, the compressed
  // buffers and the assets array that refers to them live for the rest of the program, and the
  // returned span never dangles. Each asset carries the compressed bytes together with the
  // uncompressed length.
  static const auto html_br = brotli(html);
  static const auto js_br = brotli(js);
  static const desktop::Asset assets[] = {
      {"/index.html", "text/html", html_br, html.size()},
      {"/assets/app.js", "text/javascript", js_br, js.size()},
  };
  return assets;
}

using test_support::file_mode;
using test_support::read_file;
using test_support::write_file;

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must match where the shell puts its data, given the XDG_DATA_HOME answer below.
    data_ = root_ / "xdg" / kAppIdentifier;
    // Stands in for the process environment. Only these three names get an answer, each pointing
    // inside the temporary root, so nothing touches the real home directory. The lambda captures
    // this, so it must not outlive the fixture.
    options_.env = [this](const char* name) -> std::optional<std::string> {
      std::string n = name;
      if (n == "XDG_DATA_HOME") return (root_ / "xdg").string();
      if (n == "HOME") return (root_ / "home").string();
      if (n == "TMPDIR") return (root_ / "tmp").string();
      return std::nullopt;
    };
  }

  // Destroys the app while the backend and the temporary directory still exist.
  void TearDown() override { app_.reset(); }

  // Builds the shell; start() runs the setup step.
  void build() {
    // A fresh backend for every build. tray_host_ is read here, so a test must set it before
    // calling build() or start().
    backend_ = std::make_shared<desktop::HeadlessBackend>();
    backend_->set_tray_host(tray_host_);
    auto app = assemble_app(backend_, options_, test_assets());
    ASSERT_TRUE(app.ok()) << app.error().message;
    app_ = std::move(app.value());
  }

  void start() {
    build();
    auto r = app_->start();
    ASSERT_TRUE(r.ok()) << r.error().message;
    // Runs whatever start() queued, so the windows made during setup exist before the test looks
    // at them.
    backend_->pump();
  }

  std::shared_ptr<desktop::PageResult> invoke(const std::string& name, const std::string& args = "{}",
                                              const std::string& window = "main") {
    return backend_->invoke(window, name, args);
  }

  // Declared before root_ on purpose: members are initialised in declaration order, and root_
  // takes its value from tmp_.path().
  test_support::TempDir tmp_{"orv-shell-"};
  fs::path root_ = tmp_.path();
  fs::path data_;
  bool tray_host_ = true;
  ShellOptions options_;
  std::shared_ptr<desktop::HeadlessBackend> backend_;
  std::unique_ptr<desktop::App> app_;
};

}  // namespace orv::app::testing
