#pragma once
// Native file dialogs. A cancelled dialog answers nullopt: cancel is not an error.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pictavo {

struct FolderRequest {
  std::string title = "Choose a folder";
  std::string initial_folder;
  std::string parent_label;  // the window the dialog belongs to; may be empty
};

struct FileFilter {
  std::string name;                     // "PNG image"
  std::vector<std::string> extensions;  // without the dot
};

struct SaveRequest {
  std::string initial_folder;
  std::string initial_name;
  std::vector<FileFilter> filters;
};

using FolderAnswer = std::expected<std::optional<std::string>, std::string>;

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Main thread; the answer arrives later on the main thread.
  virtual void pick_folder(const FolderRequest& request,
                           std::function<void(FolderAnswer)> on_answer) = 0;
  // Main thread; the chosen path, as typed, arrives later on the main thread.
  virtual void save_file(const SaveRequest& request,
                         std::function<void(FolderAnswer)> on_answer) = 0;
};

}  // namespace pictavo
