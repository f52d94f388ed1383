#include "output/file_name.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "lib/settings.h"
#include "output_fixtures.h"

namespace pictavo {
namespace {

using testing::march_seventh;

struct NameCase {
  std::string pattern;
  std::string expected;
};

class FileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileNameTest, RendersPattern) {
  EXPECT_EQ(make_file_name(GetParam().pattern, march_seventh()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, FileNameTest,
    ::testing::Values(
        NameCase{kDefaultFileNamePattern, "Pictavo 2025-03-07 at 09.05.02"},
        NameCase{"{YYYY-MM-DD} {HH:mm}", "2025-03-07 09-05"},  // colon replaced after rendering
        NameCase{"no braces at all", "no braces at all"}, NameCase{"{YY}", "YY"},
        NameCase{"{hh}-{M}-{yyyy}", "hh-M-yyyy"},  // tokens are case-sensitive
        NameCase{"shot {YYYY", "shot {YYYY"},      // unclosed brace stays literal
        NameCase{"{}", ""}, NameCase{"a{}b", "ab"}, NameCase{"a/b:c", "a-b-c"},
        NameCase{"\"*/:<>?\\|", "---------"}, NameCase{"tab\there", "tab\there"},
        NameCase{"{ss}{ss}", "0202"}, NameCase{"{a{YYYY}", "a{2025"},  // first } closes
        NameCase{"}{MM}{", "}03{"},
        // Sequential replacement: MMm becomes %mm, whose mm then becomes %M.
        NameCase{"{MMm}", "%M"},
        // Other strftime conversions, with English names.
        NameCase{"{%A %B %j %%}", "Friday March 066 %"}, NameCase{"{%a %b %e}", "Fri Mar  7"},
        NameCase{"{%-d.%_m}", "7. 3"},
        // Conversions the formatter does not know keep the braces as written.
        NameCase{"x {%Q} y", "x {%Q} y"}, NameCase{"{YYYY %}", "{YYYY %}"},
        NameCase{"{%EQ}{DD}", "{%EQ}07"}, NameCase{"{%5}", "{%5}"},
        NameCase{"100% {DD}", "100% 07"},  // percent outside braces is plain text
        NameCase{"  x  ", "x"}, NameCase{"{}  {DD}\t\n", "07"},
        // Unicode white space at both ends: NBSP, en quad, hair space, ideographic space,
        // line separator, next line.
        NameCase{"\u00A0\u2000x y\u200A\u3000", "x y"}, NameCase{"\u2028\u0085x\u202F", "x"},
        // Not white space: zero width space, and a lone continuation byte.
        NameCase{"\u200Bx", "\u200Bx"}, NameCase{"x\x80", "x\x80"},
        NameCase{"Été {DD}", "Été 07"}));

TEST(FileName, HugeFieldWidthStaysLiteral) {
  EXPECT_EQ(make_file_name("{%99999999Y}", march_seventh()), "{%99999999Y}");
}

TEST(FileName, NamesAreEnglishInAnyLocale) {
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "no German locale installed";
  }
  const std::string name = make_file_name("{%A %B}", march_seventh());
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(name, "Friday March");
}

}  // namespace
}  // namespace pictavo
