/*
 * Looks up a command's arguments in its JSON object and converts them, giving an error text when
 * one is missing or of the wrong type. The body is parsed into an object first, and CommandArgs
 * then reads from it without copying: the object and the command's name must both outlive it. The
 * typed required getters reject null as a wrong type, while the optional ones treat it like an
 * absent key.
 */
#include "lib/command_args.h"

#include <fmt/format.h>

namespace pictavo {

const Json* CommandArgs::find(std::string_view key) const {
  auto it = object_.find(key);
  // The pointer leads into the caller's object; nullptr means absent, whereas an explicit null is
  // found.
  return it == object_.end() ? nullptr : &*it;
}

std::string CommandArgs::missing(std::string_view key) const {
  return fmt::format("command {}: missing argument {}", command_, key);
}

std::string CommandArgs::invalid(std::string_view key, std::string_view expected) const {
  return fmt::format("command {}: invalid argument {}: expected {}", command_, key, expected);
}

std::expected<std::string, std::string> CommandArgs::string(std::string_view key) const {
  const Json* found = find(key);
  if (found == nullptr) return std::unexpected(missing(key));
  if (!found->is_string()) return std::unexpected(invalid(key, "a string"));
  return found->get<std::string>();
}

std::expected<bool, std::string> CommandArgs::boolean(std::string_view key) const {
  const Json* found = find(key);
  if (found == nullptr) return std::unexpected(missing(key));
  if (!found->is_boolean()) return std::unexpected(invalid(key, "a boolean"));
  return found->get<bool>();
}

std::expected<double, std::string> CommandArgs::number(std::string_view key) const {
  const Json* found = find(key);
  if (found == nullptr) return std::unexpected(missing(key));
  if (!found->is_number()) return std::unexpected(invalid(key, "a number"));
  return found->get<double>();
}

std::expected<std::optional<std::uint8_t>, std::string> CommandArgs::optional_small_int(
    std::string_view key) const {
  const Json* found = find(key);
  if (found == nullptr || found->is_null()) return std::nullopt;
  // A float such as 3.0 is refused even though it is whole. An unsigned value too large for
  // int64_t turns negative here and fails the range check.
  if (found->is_number_integer()) {
    auto value = found->get<std::int64_t>();
    if (value >= 0 && value <= 255) return static_cast<std::uint8_t>(value);
  }
  return std::unexpected(invalid(key, "an integer from 0 to 255"));
}

std::expected<std::optional<std::string>, std::string> CommandArgs::optional_string(
    std::string_view key) const {
  const Json* found = find(key);
  if (found == nullptr || found->is_null()) return std::nullopt;
  if (!found->is_string()) return std::unexpected(invalid(key, "a string"));
  return found->get<std::string>();
}

std::expected<Json, std::string> CommandArgs::value(std::string_view key) const {
  const Json* found = find(key);
  if (found == nullptr) return std::unexpected(missing(key));
  return *found;
}

std::expected<Json, std::string> parse_command_body(std::string_view command,
                                                    std::string_view body) {
  if (body.empty()) return Json::object();
  // Malformed text gives a discarded value instead of an exception; that is no object, so it gets
  // the same error as [1] or 5.
  Json parsed = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) {
    return std::unexpected(fmt::format("command {}: arguments must be a JSON object", command));
  }
  return parsed;
}

}  // namespace pictavo
