// Hotkey texts come from the settings file, which the user may edit by hand.
#include "fuzz_input.h"
#include "lib/accelerator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using pictavo::fuzz::require;
  auto parsed = pictavo::parse_accelerator(pictavo::fuzz::as_text(data, size));
  if (!parsed) {
    require(!parsed.error().empty(), "a refused accelerator says why");
    return 0;
  }
  require(!parsed->key.empty(), "a parsed accelerator has a key");
  require((parsed->modifiers & ~0xF) == 0, "only the four modifier bits are set");
  // The text shown to the user must name the same shortcut.
  const std::string described = pictavo::describe(*parsed);
  auto again = pictavo::parse_accelerator(described);
  require(again.has_value(), "a described accelerator parses");
  require(*again == *parsed, "a described accelerator parses to the same shortcut");
  require(pictavo::describe(*again) == described, "describing is stable");
  return 0;
}
