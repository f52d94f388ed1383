// The file-name pattern is free text from the Settings page.
#include <ctime>
#include <string>

#include "fuzz_input.h"
#include "lib/text.h"
#include "output/file_name.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using pictavo::fuzz::require;
  std::string_view input = pictavo::fuzz::as_text(data, size);
  // The first eight bytes pick the instant, the rest is the pattern. Only times
  // localtime_r can express are used: the program never renders any other.
  const auto seconds = pictavo::fuzz::take<std::int64_t>(input);
  std::time_t when = static_cast<std::time_t>(seconds % (std::int64_t{400} * 366 * 86400 * 100));
  std::tm now{};
  if (localtime_r(&when, &now) == nullptr) {
    when = 0;
    localtime_r(&when, &now);
  }

  const std::string name = pictavo::make_file_name(input, now);
  require(name.find_first_of("\"*/:<>?\\|") == std::string::npos,
          "no forbidden character survives");
  require(pictavo::trim_unicode_space(name) == name, "the name is trimmed");
  if (input.find('{') == std::string_view::npos) {
    std::string literal(input);
    for (char& c : literal) {
      if (std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '-';
    }
    require(name == pictavo::trim_unicode_space(literal), "a pattern without groups is literal");
  }
  return 0;
}
