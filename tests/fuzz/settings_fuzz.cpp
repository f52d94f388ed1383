// "settings.json" is the user's to edit; whatever it holds must decode or be refused.
#include <nlohmann/json.hpp>

#include "fuzz_input.h"
#include "lib/settings_store.h"
#include "lib/text.h"

namespace {

using pictavo::fuzz::require;

// Each bound here mirrors a promise of sanitize_settings, so a new format or a wider range there
// has to be allowed here too. Both ends of the numeric ranges count as valid.
void check_sanitized(const pictavo::Settings& settings) {
  require(settings.format == "png" || settings.format == "jpg", "a known format");
  require(settings.jpgQuality >= 10 && settings.jpgQuality <= 100, "quality within 10..100");
  require(settings.afterCaptureDefault == "none" || settings.afterCaptureDefault == "copy" ||
              settings.afterCaptureDefault == "save",
          "a known Enter action");
  require(settings.defaultStroke >= 1 && settings.defaultStroke <= 32, "stroke within 1..32");
  require(!pictavo::trim_unicode_space(settings.fileNamePattern).empty(), "a pattern");
  // A blank save folder is tolerated only where no default folder exists to fall back on.
  if (!pictavo::default_save_folder().empty()) {
    require(!pictavo::trim_unicode_space(settings.saveFolder).empty(), "a save folder");
  }
}

}  // namespace

// Either the whole store, {"settings": {…}}, or the record alone.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = pictavo::fuzz::as_text(data, size);
  // With exceptions turned off, malformed text comes back as a discarded value instead of a throw
  // that would end the run.
  const auto parsed = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return 0;
  const nlohmann::json* record = &parsed;
  if (parsed.is_object()) {
    // The member is taken whatever its type, so the decoder also meets numbers, null and arrays in
    // the record's place. The pointer refers into `parsed`, which has to outlive it.
    if (auto member = parsed.find("settings"); member != parsed.end()) record = &*member;
  }

  auto decoded = pictavo::settings_from_json(*record);
  if (!decoded) {
    require(!decoded.error().empty(), "a refused record says why");
    return 0;
  }
  // The written form must read back as the same record, before and after the corrections.
  const nlohmann::json written = pictavo::settings_to_json(*decoded);
  auto reread = pictavo::settings_from_json(written);
  // Checked before any correction, so values outside the accepted ranges must survive writing and
  // reading too.
  require(reread.has_value() && *reread == *decoded, "a written record reads back the same");

  const pictavo::Settings sanitized = pictavo::sanitize_settings(*decoded);
  check_sanitized(sanitized);
  require(pictavo::sanitize_settings(sanitized) == sanitized, "correcting twice changes nothing");
  auto stored = pictavo::settings_from_json(nlohmann::json(pictavo::settings_to_json(sanitized)));
  require(stored.has_value() && *stored == sanitized, "a corrected record reads back the same");
  return 0;
}
