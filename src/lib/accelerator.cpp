/*
 * Turns a shortcut text into a Shortcut and back. parse_accelerator cuts the text at the plus
 * signs and asks modifier_bit, then canonical_key, what each token means. Both ignore case and map
 * aliases to one value, so describe gives equal shortcuts one spelling: "command+esc" comes back
 * as "Super+Escape".
 */
#include "lib/accelerator.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>

namespace pictavo {
namespace {

// The casts matter: tolower is undefined for a negative char, which a non-ASCII byte can be.
bool same_text(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// On this platform the Command key of other systems is the Super key.
constexpr std::array<std::pair<std::string_view, std::uint8_t>, 11> kModifiers = {{
    {"CmdOrCtrl", kCtrl},
    {"CommandOrControl", kCtrl},
    {"Ctrl", kCtrl},
    {"Control", kCtrl},
    {"Alt", kAlt},
    {"Option", kAlt},
    {"Shift", kShift},
    {"Super", kSuper},
    {"Meta", kSuper},
    {"Cmd", kSuper},
    {"Command", kSuper},
}};

// canonical_key returns these exact spellings, whatever the case of the input.
constexpr std::array<std::string_view, 19> kNamedKeys = {
    "PrintScreen", "Space",     "Insert", "Delete",     "Home",   "End", "PageUp",
    "PageDown",    "Up",        "Down",   "Left",       "Right",  "Tab", "Enter",
    "Escape",      "Backspace", "Pause",  "ScrollLock", "NumLock"};

std::optional<std::string> canonical_key(std::string_view token) {
  if (token.size() == 1 && std::isalnum(static_cast<unsigned char>(token[0]))) {
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(token[0]))));
  }
  // A lone "F" was already taken as a letter above, so at least one character follows here.
  if (token.size() >= 2 && (token[0] == 'F' || token[0] == 'f')) {
    std::string_view digits = token.substr(1);
    // At most two digits keep stoi in range. "F05" and "F25" fall through to the names and end as
    // unknown.
    if (std::ranges::all_of(digits,
                            [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
        digits.size() <= 2 && digits[0] != '0') {
      int number = std::stoi(std::string(digits));
      if (number >= 1 && number <= 24) return fmt::format("F{}", number);
    }
  }
  for (std::string_view name : kNamedKeys) {
    if (same_text(token, name)) return std::string(name);
  }
  if (same_text(token, "Return")) return "Enter";
  if (same_text(token, "Esc")) return "Escape";
  if (same_text(token, "PrtSc") || same_text(token, "Print")) return "PrintScreen";
  return std::nullopt;
}

std::optional<std::uint8_t> modifier_bit(std::string_view token) {
  for (auto [name, bit] : kModifiers) {
    if (same_text(token, name)) return bit;
  }
  return std::nullopt;
}

}  // namespace

std::expected<Shortcut, std::string> parse_accelerator(std::string_view text) {
  Shortcut shortcut;
  std::size_t start = 0;
  bool have_key = false;
  // The <= gives a trailing plus one more round: for "Ctrl+" start reaches 5, the size, and the
  // empty token is an error, as is an empty text.
  while (start <= text.size()) {
    std::size_t end = text.find('+', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view token = text.substr(start, end - start);
    bool last = end == text.size();
    if (token.empty()) return std::unexpected(std::string("empty key name"));
    if (have_key) return std::unexpected(fmt::format("\"{}\" comes after the key", token));
    if (auto bit = modifier_bit(token)) {
      if (last) return std::unexpected(std::string("no key after the modifiers"));
      // Repeats do no harm: "Ctrl+Control+A" equals "Ctrl+A".
      shortcut.modifiers |= *bit;
    } else if (auto key = canonical_key(token)) {
      if (!last) return std::unexpected(fmt::format("\"{}\" is not a modifier", token));
      shortcut.key = *key;
      have_key = true;
    } else {
      return std::unexpected(fmt::format("unknown key \"{}\"", token));
    }
    start = end + 1;
  }
  // A key is certain here, because a last token that is empty, unknown or a modifier has already
  // returned an error.
  return shortcut;
}

// The order is fixed, not the one typed: "shift+ctrl+a" becomes "Ctrl+Shift+A".
std::string describe(const Shortcut& shortcut) {
  std::string text;
  for (auto [bit, name] : {std::pair{kCtrl, "Ctrl"}, std::pair{kAlt, "Alt"},
                           std::pair{kShift, "Shift"}, std::pair{kSuper, "Super"}}) {
    if (shortcut.modifiers & bit) text += fmt::format("{}+", name);
  }
  return text + shortcut.key;
}

}  // namespace pictavo
