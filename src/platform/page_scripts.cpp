/*
 * Builds the JavaScript that pages run. set_page_session() stores process-wide values that
 * label_script() reads without a lock, so they must be set before the first label script is built.
 */
#include "platform/page_scripts.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace pictavo {
namespace {

// Quotes and escapes the text: a"b becomes "a\"b".
std::string js_string(std::string_view text) { return nlohmann::json(text).dump(); }

std::string& page_session() {
  static std::string session;
  return session;
}

bool& page_window_positions() {
  static bool known = true;
  return known;
}

}  // namespace

void set_page_session(std::string_view session, bool window_positions) {
  page_session() = session;
  page_window_positions() = window_positions;
}

std::string label_script(std::string_view label) {
  std::string members = fmt::format("label: {}", js_string(label));
  if (const std::string& session = page_session(); !session.empty()) {
    members += fmt::format(", session: {}", js_string(session));
  }
  // Written only when false, so a missing member means positions are known.
  if (!page_window_positions()) members += ", windowPositions: false";
  return fmt::format("window.__PICTAVO__ = Object.freeze({{ {} }});", members);
}

std::string assign_label_script(std::string_view label) {
  return fmt::format("window.__pictavoAssign && window.__pictavoAssign({});", js_string(label));
}

// The payload goes in unquoted and must already be valid JSON.
std::string event_script(std::string_view event, std::string_view payload_json) {
  return fmt::format("window.__pictavoEvent && window.__pictavoEvent({}, {});", js_string(event),
                     payload_json);
}

}  // namespace pictavo
