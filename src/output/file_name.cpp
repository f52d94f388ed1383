#include "output/file_name.h"

#include <locale.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "lib/text.h"

namespace pictavo {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kTokens = {{
    {"YYYY", "%Y"},
    {"MM", "%m"},
    {"DD", "%d"},
    {"HH", "%H"},
    {"mm", "%M"},
    {"ss", "%S"},
}};

constexpr std::string_view kForbidden = "\"*/:<>?\\|";
constexpr std::string_view kConversions = "aAbBcCdDeFgGhHIjklmMnpPrRsStTuUVwWxXyYzZ%";
constexpr std::string_view kFlags = "_-0^#";

// A group renders to at most this much; anything longer (a huge field width) stays literal.
constexpr std::size_t kMaxRendered = 64 * 1024;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Accepts what glibc's strftime understands: %, flags, a width, an E or O modifier and a
// conversion. glibc would copy anything else through silently; we want to see it.
bool is_supported_format(std::string_view format) {
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    ++i;
    while (i < format.size() && kFlags.find(format[i]) != std::string_view::npos) ++i;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
    if (i < format.size() && (format[i] == 'E' || format[i] == 'O')) ++i;
    if (i >= format.size() || kConversions.find(format[i]) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

locale_t english_locale() {
  // Created once and kept for the life of the process; "C" has the English names.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return locale;
}

// strftime stops at a NUL, so callers hand over NUL-free pieces only.
std::optional<std::string> strftime_english(const std::string& format, const std::tm& now) {
  // The trailing blank tells an empty rendering apart from a buffer that was too small.
  const std::string padded = format + ' ';
  std::string out(std::max<std::size_t>(64, padded.size() * 4), '\0');
  while (true) {
    const locale_t locale = english_locale();
    const std::size_t n = locale != nullptr
                              ? strftime_l(out.data(), out.size(), padded.c_str(), &now, locale)
                              : strftime(out.data(), out.size(), padded.c_str(), &now);
    if (n > 0) {
      out.resize(n - 1);
      return out;
    }
    if (out.size() >= kMaxRendered) return std::nullopt;
    out.resize(out.size() * 4);
  }
}

std::optional<std::string> render_group(std::string_view inner, const std::tm& now) {
  std::string format(inner);
  for (const auto& [token, conversion] : kTokens) replace_all(format, token, conversion);
  if (!is_supported_format(format)) return std::nullopt;
  std::string rendered;
  std::size_t start = 0;
  while (true) {
    const std::size_t nul = format.find('\0', start);
    auto piece = strftime_english(format.substr(start, nul - start), now);
    if (!piece) return std::nullopt;
    rendered += *piece;
    if (nul == std::string::npos) return rendered;
    rendered += '\0';
    start = nul + 1;
  }
}

}  // namespace

std::tm local_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

std::string make_file_name(std::string_view pattern, const std::tm& now) {
  std::string name;
  std::size_t pos = 0;
  while (pos < pattern.size()) {
    const std::size_t open = pattern.find('{', pos);
    if (open == std::string_view::npos) {
      name += pattern.substr(pos);
      break;
    }
    name += pattern.substr(pos, open - pos);
    const std::size_t close = pattern.find('}', open + 1);
    if (close == std::string_view::npos) {
      name += pattern.substr(open);
      break;
    }
    if (auto rendered = render_group(pattern.substr(open + 1, close - open - 1), now)) {
      name += *rendered;
    } else {
      name += pattern.substr(open, close - open + 1);
    }
    pos = close + 1;
  }
  for (char& c : name) {
    if (kForbidden.find(c) != std::string_view::npos) c = '-';
  }
  return std::string(trim_unicode_space(name));
}

}  // namespace pictavo
