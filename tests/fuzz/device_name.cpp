// The computer name from a machine-info file (and the host name after it): never
// empty, valid UTF-8, at most 80 characters, trimmed before it is cut to them (so
// only a name cut at 80 may end in white space).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "account/device_name.h"
#include "core/utf.h"
#include "fuzz_check.h"
#include "scratch_dir.h"

using namespace orv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input up to the first NUL is the file; what follows, the host name.
  const std::string_view all = fuzz::as_text(data, size);
  const std::size_t cut = all.find('\0');
  const std::string_view file = all.substr(0, cut);
  const std::string host(cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1));
  const std::filesystem::path path = fuzz::scratch_dir() / "machine-info";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
  }
  const std::string name = account::ov_account_device_name(path, [&] { return std::optional<std::string>(host); });
  FUZZ_CHECK(!name.empty());
  FUZZ_CHECK(is_valid_utf8(name));
  std::size_t chars = 0;
  for (std::size_t i = 0; i < name.size(); i += decode_utf8(name, i).len) ++chars;
  FUZZ_CHECK(chars <= 80);
  const std::string_view trimmed = trim_white_space(name);
  FUZZ_CHECK(trimmed.data() == name.data());
  if (chars < 80) FUZZ_CHECK(trimmed.size() == name.size());
  return 0;
}
