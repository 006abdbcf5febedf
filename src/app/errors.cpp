#include "app/errors.h"

namespace orv::app {

namespace {
std::string s(std::string_view v) { return std::string(v); }
}  // namespace

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + s(key) + "` for command `" + s(command) + "`: " + s(reason);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return "command " + s(command) + " missing required key " + s(key);
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
  return "command " + s(command) + " expected a value for key " + s(key) + " but the IPC call used a bytes payload";
}

std::string invalid_type_reason(std::string_view found, std::string_view expected) {
  return "invalid type: " + s(found) + ", expected " + s(expected);
}

}  // namespace orv::app
