#include "platform/page_scripts.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace pictavo {
namespace {

std::string js_string(std::string_view text) { return nlohmann::json(text).dump(); }

std::string& page_session() {
  static std::string session;
  return session;
}

}  // namespace

void set_page_session(std::string_view session) { page_session() = session; }

std::string label_script(std::string_view label) {
  const std::string& session = page_session();
  if (session.empty()) {
    return fmt::format("window.__PICTAVO__ = Object.freeze({{ label: {} }});", js_string(label));
  }
  return fmt::format("window.__PICTAVO__ = Object.freeze({{ label: {}, session: {} }});",
                     js_string(label), js_string(session));
}

std::string assign_label_script(std::string_view label) {
  return fmt::format("window.__pictavoAssign && window.__pictavoAssign({});", js_string(label));
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  return fmt::format("window.__pictavoEvent && window.__pictavoEvent({}, {});", js_string(event),
                     payload_json);
}

}  // namespace pictavo
