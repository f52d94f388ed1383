#include "lib/save_actions.h"

#include <fmt/format.h>

#include <future>

#include "history/history_store.h"
#include "lib/app.h"
#include "lib/logging.h"
#include "output/encode.h"
#include "output/file_name.h"
#include "output/png_encoder.h"
#include "output/save.h"
#include "overlay/toast.h"
#include "platform/clipboard.h"

namespace pictavo {
namespace {

std::expected<void, std::string> record(App& app, const std::filesystem::path& path,
                                        const RgbaImage& image) {
  auto item = append_history(app, path, image.width, image.height);
  if (!item) return std::unexpected(item.error());
  return {};
}

std::string saved_text(const std::filesystem::path& path) {
  return fmt::format("Saved {}", path.filename().string());
}

// No dot, or only a leading one: the name has no extension.
bool lacks_extension(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  return dot == std::string::npos || dot == 0;
}

// Anything at all, a dangling link too.
bool taken(const std::filesystem::path& path) {
  std::error_code error;
  auto status = std::filesystem::symlink_status(path, error);
  return !error && status.type() != std::filesystem::file_type::not_found;
}

// The worker waits for the user; the dialog lives on the main thread.
FolderAnswer ask_for_path(App& app, const SaveRequest& request) {
  auto answer = std::make_shared<std::promise<FolderAnswer>>();
  auto answered = answer->get_future();
  app.loop().post([&app, request, answer] {
    app.platform.dialogs->save_file(
        request, [answer](FolderAnswer chosen) { answer->set_value(std::move(chosen)); });
  });
  return answered.get();
}

}  // namespace

void report_capture_failure(App& app, const std::string& error) {
  logging::lib().error("capture failed: {}", error);
  show_toast(app, fmt::format("Capture failed: {}", error));
}

namespace {

// `for_file`: the same bytes are also written to a file, whose encoding is logged.
std::expected<std::vector<std::uint8_t>, std::string> clipboard_png(const RgbaImage& image,
                                                                    bool for_file = false) {
  auto png = for_file ? encode_image(image, ImageFormat::Png, 0) : encode_png(image);
  if (!png) return std::unexpected(fmt::format("Clipboard error: {}", png.error()));
  return png;
}

std::expected<void, std::string> place_on_clipboard(App& app, const RgbaImage& image,
                                                    std::vector<std::uint8_t> png) {
  auto placed = on_main_thread(app, [&app, &image, &png] {
    return app.platform.clipboard->set_image(image, std::move(png));
  });
  if (!placed) return std::unexpected(fmt::format("Clipboard error: {}", placed.error()));
  return {};
}

// The clipboard's PNG, then the same bytes into the folder of `settings` when it saves PNG: one
// encoding instead of two.
std::expected<std::filesystem::path, std::string> copy_then_save(App& app, const RgbaImage& image,
                                                                 const Settings& settings) {
  const bool shared = settings.format == "png";
  auto png = clipboard_png(image, shared);
  if (!png) return std::unexpected(png.error());
  std::error_code error;
  if (shared && std::filesystem::is_directory(settings.saveFolder, error)) {
    // The file is written under a hidden name first, then the clipboard takes the bytes
    // themselves rather than a copy, and the file is named only once the clipboard is ours: a
    // clipboard that fails still leaves no file.
    return save_encoded_to_folder(*png, settings, [&app, &image, &png] {
      return place_on_clipboard(app, image, std::move(*png));
    });
  }
  if (auto placed = place_on_clipboard(app, image, shared ? *png : std::move(*png)); !placed) {
    return std::unexpected(placed.error());
  }
  return shared ? save_encoded_to_folder(*png, settings) : save_to_folder(image, settings);
}

}  // namespace

namespace {

// Offers the image on the clipboard first and encodes its PNG meanwhile: the copy is on the
// clipboard as soon as the image is, and a paste waits only for what is left of the encoding.
// A clipboard that cannot wait for the bytes gets them once they are there. Answers the PNG.
std::expected<SharedPng, std::string> copy_encoding_meanwhile(
    App& app, const RgbaImage& image, bool for_file, const std::function<void()>& on_clipboard) {
  std::promise<SharedPng> encoded;
  PendingPng pending = encoded.get_future().share();
  auto offered = on_main_thread(
      app, [&app, &image, pending] { return app.platform.clipboard->offer_image(image, pending); });
  if (!offered) return std::unexpected(fmt::format("Clipboard error: {}", offered.error()));
  if (*offered && on_clipboard) on_clipboard();
  auto png = clipboard_png(image, for_file);
  if (!png) {
    encoded.set_value(nullptr);  // a paste meanwhile gets nothing rather than waiting on
    return std::unexpected(png.error());
  }
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*png));
  encoded.set_value(bytes);
  if (!*offered) {
    if (auto placed = place_on_clipboard(app, image, *bytes); !placed) {
      return std::unexpected(placed.error());
    }
    if (on_clipboard) on_clipboard();
  }
  return bytes;
}

}  // namespace

std::expected<void, std::string> copy_image_to_clipboard(
    App& app, const RgbaImage& image, const std::function<void()>& on_clipboard) {
  auto copied = copy_encoding_meanwhile(app, image, false, on_clipboard);
  if (!copied) return std::unexpected(copied.error());
  return {};
}

std::expected<std::filesystem::path, std::string> history_folder(App& app) {
  std::filesystem::path folder = app.folders.data / "history";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(error.message());
  return folder;
}

std::expected<void, std::string> copy_action(App& app, const RgbaImage& image,
                                             const Settings& settings, CopySource source,
                                             const std::function<void()>& on_clipboard) {
  if (source != CopySource::Overlay || !settings.autoSaveCopies) {
    if (auto copied = copy_image_to_clipboard(app, image, on_clipboard); !copied) return copied;
  } else {
    // The history keeps a PNG too: the clipboard's bytes serve both.
    auto png = copy_encoding_meanwhile(app, image, true, on_clipboard);
    if (!png) return std::unexpected(png.error());
    auto folder = history_folder(app);
    if (!folder) return std::unexpected(folder.error());
    Settings into_history = settings;
    into_history.saveFolder = folder->string();
    into_history.format = "png";
    auto path = save_encoded_to_folder(**png, into_history);
    if (!path) return std::unexpected(path.error());
    if (auto recorded = record(app, *path, image); !recorded) return recorded;
  }
  show_toast(app, "Copied to clipboard");
  return {};
}

std::expected<std::filesystem::path, std::string> save_action(App& app, const RgbaImage& image,
                                                              const Settings& settings) {
  auto path = save_to_folder(image, settings);
  if (!path) return std::unexpected(path.error());
  if (auto recorded = record(app, *path, image); !recorded) {
    return std::unexpected(recorded.error());
  }
  show_toast(app, saved_text(*path));
  return path;
}

std::expected<std::optional<std::filesystem::path>, std::string> save_with_dialog(
    App& app, const RgbaImage& image, const Settings& settings) {
  SaveRequest request;
  request.initial_folder = settings.saveFolder;
  request.initial_name = fmt::format(
      "{}.{}", make_file_name(settings.fileNamePattern, local_time_now()), settings.format);
  request.filters = {{"PNG image", {"png"}}, {"JPEG image", {"jpg", "jpeg"}}};

  std::filesystem::path path;
  for (;;) {
    FolderAnswer chosen = ask_for_path(app, request);
    if (!chosen) return std::unexpected(chosen.error());
    if (!*chosen) return std::optional<std::filesystem::path>();
    path = **chosen;
    if (!lacks_extension(path)) break;
    path += "." + settings.format;
    // The dialog's question about replacing a file was about the name as typed, not the one
    // written. A file at the completed name goes back to the user under that name, where the
    // dialog asks about it before it is replaced.
    if (!taken(path)) break;
    request.initial_folder = path.parent_path().string();
    request.initial_name = path.filename().string();
  }
  if (auto written = encode_and_write(image, path, settings.jpgQuality); !written) {
    return std::unexpected(written.error());
  }
  if (auto recorded = record(app, path, image); !recorded) return std::unexpected(recorded.error());
  show_toast(app, saved_text(path));
  return path;
}

std::expected<void, std::string> copy_and_save(App& app, const RgbaImage& image,
                                               const Settings& settings) {
  auto path = copy_then_save(app, image, settings);
  if (!path) return std::unexpected(path.error());
  if (auto recorded = record(app, *path, image); !recorded) return recorded;
  show_toast(app, "Full screen copied and saved");
  return {};
}

std::expected<void, std::string> copy_text(App& app, const std::string& text) {
  auto placed =
      on_main_thread(app, [&app, &text] { return app.platform.clipboard->set_text(text); });
  if (!placed) return std::unexpected(fmt::format("Clipboard error: {}", placed.error()));
  return {};
}

}  // namespace pictavo
