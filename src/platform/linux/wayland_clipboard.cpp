/*
 * Puts an image or text on the clipboard by handing its bytes to a run of wl-copy. Both setters
 * share one helper, which turns a failed run or a nonzero exit into an error naming the MIME type.
 */
#include "platform/linux/wayland_clipboard.h"

#include <fmt/format.h>

#include "platform/linux/helper_program.h"

namespace pictavo {
namespace {

std::expected<void, std::string> copy(const char* type, std::string_view bytes) {
  auto done = run_program({"wl-copy", "--type", type}, bytes);
  if (!done)
    return std::unexpected(fmt::format("copy {} to the clipboard: {}", type, done.error()));
  if (done->exit_status != 0) {
    const std::string why = first_line(done->err);
    // With nothing on stderr the status stands in: "copy image/png to the clipboard: wl-copy: exit
    // status 1".
    return std::unexpected(
        fmt::format("copy {} to the clipboard: wl-copy: {}", type,
                    why.empty() ? fmt::format("exit status {}", done->exit_status) : why));
  }
  return {};
}

class WaylandClipboard final : public Clipboard {
 public:
  std::expected<void, std::string> set_image(const RgbaImage&,
                                             std::vector<std::uint8_t> png) override {
    // Only the encoded PNG is offered; the view borrows `png`, which lives until the call returns.
    return copy("image/png",
                std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  }

  std::expected<void, std::string> set_text(const std::string& text) override {
    return copy("text/plain;charset=utf-8", text);
  }
};

}  // namespace

std::unique_ptr<Clipboard> make_wayland_clipboard() { return std::make_unique<WaylandClipboard>(); }

}  // namespace pictavo
