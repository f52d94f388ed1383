// "history.json" lives in the user's data folder, where anything may overwrite it.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_input.h"
#include "history/history_store.h"

namespace {

namespace fs = std::filesystem;
using pictavo::fuzz::require;

// One private folder per process, removed at a normal exit; libFuzzer ends a timed run
// without one, so tests/fuzz/run points TMPDIR into its own scratch folder.
const fs::path& folder() {
  static const fs::path path = [] {
    std::string pattern = (fs::temp_directory_path() / "pictavo-history-fuzz-XXXXXX").string();
    require(mkdtemp(pattern.data()) != nullptr, "a temporary folder can be made");
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(folder(), ignored);
    });
    return fs::path(pattern);
  }();
  return path;
}

void write_file(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  require(out.good(), "the input file is written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path file = folder() / pictavo::kHistoryFileName;
  write_file(file, pictavo::fuzz::as_text(data, size));
  const std::vector<pictavo::HistoryItem> items = pictavo::load_history(file);

  // What was read survives a save and a load unchanged.
  auto saved = pictavo::save_history(file, items);
  require(saved.has_value(), "a loaded history can be saved");
  require(pictavo::load_history(file) == items, "a saved history loads as it was");
  return 0;
}
