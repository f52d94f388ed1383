/*
 * Builds trimming, validation and repair of UTF-8 on one strict decoder. decode_utf8() gives a
 * code point with its length in bytes, or nothing for empty or malformed input, and the public
 * functions move along the text by that length. They differ at malformed bytes: trimming stops
 * there, validation fails and the lossy copy puts a replacement in.
 */
#include "lib/text.h"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace pictavo {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the UTF-8 sequence starting at text[0]; nullopt when it is not well formed.
std::optional<std::pair<char32_t, std::size_t>> decode_utf8(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto lead = static_cast<std::uint8_t>(text[0]);
  std::size_t length = 0;
  char32_t code = 0;
  if (lead < 0x80) return std::pair{char32_t{lead}, std::size_t{1}};
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  // Each continuation byte adds six bits. For E2 82 AC the lead leaves 0x2, the next byte makes it
  // 0x82 and the last 0x20AC, the euro sign.
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<std::uint8_t>(text[i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (next & 0x3F);
  }
  // Indexed by sequence length, to refuse overlong forms: C0 AF would decode to 0x2F, which is
  // below the 0x80 that two bytes must reach.
  constexpr std::array<char32_t, 5> kMinimum = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return std::nullopt;
  }
  return std::pair{code, length};
}

}  // namespace

// The result is a view into the caller's bytes and lives no longer than they do.
std::string_view trim_unicode_space(std::string_view text) {
  while (true) {
    const auto first = decode_utf8(text);
    if (!first || !is_white_space(first->first)) break;
    text.remove_prefix(first->second);
  }
  while (!text.empty()) {
    // Step back to the lead byte of the last character (at most three continuation bytes).
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const auto last = decode_utf8(text.substr(start));
    // The length check catches stray continuation bytes: in "A" followed by 0x80 the step back
    // lands on "A", whose one byte does not reach the end, so trimming stops.
    if (!last || start + last->second != text.size() || !is_white_space(last->first)) break;
    text.remove_suffix(last->second);
  }
  return text;
}

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    auto next = decode_utf8(text);
    if (!next) return false;
    text.remove_prefix(next->second);
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    if (auto next = decode_utf8(text)) {
      out += text.substr(0, next->second);
      text.remove_prefix(next->second);
    } else {
      // Only one byte is skipped, so decoding resumes at the very next: E2 82 followed by "A"
      // gives two replacements and then "A".
      out += "\xEF\xBF\xBD";
      text.remove_prefix(1);
    }
  }
  return out;
}

}  // namespace pictavo
