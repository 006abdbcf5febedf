// "settings.json" through read_settings. First byte even: the rest is the whole
// file; odd: the rest is the value of an unknown key beside both choices, which
// must read as written exactly when that value is JSON.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_check.h"
#include "lm/state.h"
#include "scratch_dir.h"

using namespace orv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool wrapped = data[0] & 1;
  const std::string_view rest = fuzz::as_text(data + 1, size - 1);
  const std::string text =
      wrapped ? R"({"model_enabled":true,"careful_enabled":false,"x":)" + std::string(rest) + "}" : std::string(rest);
  const std::filesystem::path path = fuzz::scratch_dir() / "settings.json";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  const lm::Settings s = lm::read_settings(path);
  if (s.model_enabled || s.careful_enabled) FUZZ_CHECK(fuzz::is_json_text(text));
  if (wrapped && fuzz::is_json_text(rest)) FUZZ_CHECK(s.model_enabled && !s.careful_enabled);
  return 0;
}
