#pragma once
// What the desktop does for us: opening files and folders, showing a file in the file
// manager, and starting the program at login.
#include <expected>
#include <string>

namespace pictavo {

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Opens with the default application, detached: never waits for it.
  virtual std::expected<void, std::string> open(const std::string& path) = 0;
  // Shows the file selected in the file manager, or at least its folder.
  virtual std::expected<void, std::string> reveal(const std::string& path) = 0;
  // Registers or removes this executable to start at login, with no arguments.
  virtual std::expected<void, std::string> set_launch_at_login(bool enabled) = 0;
};

}  // namespace pictavo
