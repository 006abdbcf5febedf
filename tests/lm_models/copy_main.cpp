// orv-lm-copy: one copy of the scoring engine in a process of its own, for the
// tests that run two copies on one data directory.
//   orv-lm-copy toggle DATA COUNT           switches the fast model on and off COUNT times
//   orv-lm-copy download DATA URL SHA256 SIZE CA_FILE
//                                           downloads the fast model; prints "ok" or the error
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "lm/download.h"
#include "lm/enable.h"

namespace {

using namespace orv::lm;

class FinalEvent : public LmEvents {
 public:
  void emit_lm_status(const std::string& json) override {
    auto v = nlohmann::json::parse(json);
    if (v["state"] == "downloading") return;
    std::lock_guard lock(mu_);
    last_ = v;
    cv_.notify_all();
  }
  nlohmann::json wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return !last_.is_null(); });
    return last_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  nlohmann::json last_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string mode = argv[1];
  const std::filesystem::path data = argv[2];
  if (mode == "toggle") {
    auto state = std::make_shared<LmState>(data / "models", Settings{}, Catalog{});
    const long count = std::atol(argv[3]);
    for (long i = 0; i < count; ++i)
      if (auto set = set_enabled(*state, Part::fast, i % 2 == 0); !set) {
        std::printf("%s\n", set.error().message.c_str());
        return 1;
      }
    std::printf("ok\n");
    return 0;
  }
  if (mode == "download" && argc == 7) {
    Catalog cat;
    cat.fast = {"fast.gguf", argv[3], argv[4], std::strtoull(argv[5], nullptr, 10)};
    auto state = std::make_shared<LmState>(data / "models", Settings{}, cat);
    auto events = std::make_shared<FinalEvent>();
    DownloadOptions options;
    options.test_ca_file = argv[6];
    lm_download(state, events, Part::fast, options);
    const auto end = events->wait();
    std::printf("%s\n", end["error"].is_string() ? end["error"].get<std::string>().c_str() : "ok");
    std::fflush(stdout);
    return 0;
  }
  return 2;
}
