#pragma once
// Decodes a command's named JSON arguments. Every error names the command and the argument.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/window_service.h"

namespace pictavo {

using Json = nlohmann::json;

class CommandArgs {
 public:
  CommandArgs(std::string_view command, const Json& object) : command_(command), object_(object) {}

  std::expected<std::string, std::string> string(std::string_view key) const;
  std::expected<bool, std::string> boolean(std::string_view key) const;
  std::expected<double, std::string> number(std::string_view key) const;
  // An integer from 0 to 255; null or absent give nullopt.
  std::expected<std::optional<std::uint8_t>, std::string> optional_small_int(
      std::string_view key) const;
  std::expected<std::optional<std::string>, std::string> optional_string(
      std::string_view key) const;
  // Present, of any JSON type.
  std::expected<Json, std::string> value(std::string_view key) const;

  std::string invalid(std::string_view key, std::string_view expected) const;

 private:
  const Json* find(std::string_view key) const;
  std::string missing(std::string_view key) const;

  std::string_view command_;
  const Json& object_;
};

// The body of a call as its argument object: an empty body counts as {}.
std::expected<Json, std::string> parse_command_body(std::string_view command,
                                                    std::string_view body);

// A call's answer: the result's JSON text, or the error text as a JSON string. Text that is
// not UTF-8 (a path under a Latin-1 HOME, a window title) is answered with U+FFFD in place of
// its stray bytes: a dump that throws would take the call, or the process, down with it.
template <class Value>
CommandReply to_reply(const std::expected<Value, std::string>& result) {
  constexpr auto kReplace = Json::error_handler_t::replace;
  if (result) return {true, result->dump(-1, ' ', false, kReplace)};
  return {false, Json(result.error()).dump(-1, ' ', false, kReplace)};
}

}  // namespace pictavo
