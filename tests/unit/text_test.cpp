/*
 * Checks that utf8_lossy passes valid UTF-8 through unchanged and swaps malformed bytes for
 * replacement characters, with every result checked again by is_valid_utf8.
 */
#include "lib/text.h"

#include <gtest/gtest.h>

namespace pictavo {
namespace {

// U+FFFD in its three UTF-8 bytes.
constexpr const char* kReplacement = "\xEF\xBF\xBD";

struct LossyCase {
  const char* name;
  std::string_view in;
  std::string out;
};

TEST(Utf8LossyTest, KeepsUtf8AndReplacesEachStrayByte) {
  const std::string r = kReplacement;
  // Replacement goes by byte, not by sequence: E6 97 lacks its third byte and gives two marks, the
  // surrogate ED A0 80 gives three. The nul row passes its length, since a plain literal would end
  // at the nul.
  const LossyCase cases[] = {
      {"ascii", "Terminal", "Terminal"},
      {"two, three and four bytes", "Caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x93\xB7",
       "Caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x93\xB7"},
      {"latin-1 byte", "Caf\xE9", "Caf" + r},
      {"latin-1 byte before ascii", "Caf\xE9 au lait", "Caf" + r + " au lait"},
      {"lone continuation bytes", "\x80\xBFx", r + r + "x"},
      {"sequence cut short at the end", "ab\xE6\x97", "ab" + r + r},
      {"overlong slash", "\xC0\xAF", r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"five-byte lead", "\xF8\x88\x80\x80\x80", r + r + r + r + r},
      {"nul is text", std::string_view("a\0b", 3), std::string("a\0b", 3)},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    std::string out = utf8_lossy(c.in);
    EXPECT_EQ(out, c.out) << c.name;
    EXPECT_TRUE(is_valid_utf8(out)) << c.name;
  }
}

}  // namespace
}  // namespace pictavo
