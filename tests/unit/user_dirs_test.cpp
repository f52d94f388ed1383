/*
 * Checks how parse_pictures_dir picks the pictures folder out of the text of an XDG user-dirs
 * file. Both the text and the home folder are passed in as strings, so the tests need no file on
 * disk and no environment variable.
 */
#include "platform/user_dirs.h"

#include <gtest/gtest.h>

namespace pictavo {
namespace {

struct Case {
  const char* name;
  std::string_view text;
  // nullopt means the text yields no usable folder, whether the entry is absent, malformed or
  // names the home folder itself.
  std::optional<std::string> folder;
};

// A line that fails to parse is skipped and does not undo an earlier good one: after "$HOME/Old"
// and "/new", the unquoted "relative" leaves "/new" standing.
TEST(UserDirsTest, PicturesEntryAsXdgUserDirsWritesIt) {
  const Case cases[] = {
      {"relative to home", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "/home/ada/Bilder"},
      {"absolute", "XDG_PICTURES_DIR=\"/srv/photos\"\n", "/srv/photos"},
      {"among the other folders, comments and blank lines",
       "# This file is written by xdg-user-dirs-update\n\n"
       "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
       "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
       "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n",
       "/home/ada/Bilder"},
      {"commented out", "# XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", std::nullopt},
      {"blanks around the equals sign and a trailing comment",
       "  XDG_PICTURES_DIR = \"$HOME/Fotos\"  # mine\n", "/home/ada/Fotos"},
      {"CRLF line ends", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\r\n", "/home/ada/Bilder"},
      {"backslash escapes", R"(XDG_PICTURES_DIR="$HOME/My \"best\" \\ \$shots")",
       R"(/home/ada/My "best" \ $shots)"},
      {"blanks and non-ASCII kept", "XDG_PICTURES_DIR=\"$HOME/Mes Images \xC3\xA9t\xC3\xA9\"",
       "/home/ada/Mes Images \xC3\xA9t\xC3\xA9"},
      {"trailing slashes dropped", "XDG_PICTURES_DIR=\"$HOME/Bilder//\"", "/home/ada/Bilder"},
      {"last valid line wins",
       "XDG_PICTURES_DIR=\"$HOME/Old\"\nXDG_PICTURES_DIR=\"/new\"\nXDG_PICTURES_DIR=relative\n",
       "/new"},
      {"home itself means not set", "XDG_PICTURES_DIR=\"$HOME/\"", std::nullopt},
      {"home itself, bare", "XDG_PICTURES_DIR=\"$HOME\"", std::nullopt},
      {"home written out", "XDG_PICTURES_DIR=\"/home/ada\"", std::nullopt},
      {"relative path", "XDG_PICTURES_DIR=\"Bilder\"", std::nullopt},
      {"another variable than HOME", "XDG_PICTURES_DIR=\"$HOMEWORK/x\"", std::nullopt},
      {"no quotes", "XDG_PICTURES_DIR=$HOME/Bilder", std::nullopt},
      {"no closing quote", "XDG_PICTURES_DIR=\"$HOME/Bilder", std::nullopt},
      {"text after the closing quote", "XDG_PICTURES_DIR=\"$HOME/a\" b", std::nullopt},
      {"a longer key", "XDG_PICTURES_DIRS=\"$HOME/Bilder\"", std::nullopt},
      {"empty file", "", std::nullopt},
  };
  // With this home, "$HOME/Bilder//" becomes /home/ada/Bilder, while "$HOME/" and "/home/ada" both
  // come down to the home folder and give nullopt.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_pictures_dir(c.text, "/home/ada"), c.folder) << c.name;
  }
}

// An empty home rejects only entries built on $HOME; otherwise "$HOME/Bilder" would turn into
// /Bilder at the root. An absolute entry does not depend on it.
TEST(UserDirsTest, HomeRelativeEntryNeedsAHome) {
  EXPECT_EQ(parse_pictures_dir("XDG_PICTURES_DIR=\"$HOME/Bilder\"", ""), std::nullopt);
  EXPECT_EQ(parse_pictures_dir("XDG_PICTURES_DIR=\"/srv/photos\"", ""), "/srv/photos");
}

}  // namespace
}  // namespace pictavo
