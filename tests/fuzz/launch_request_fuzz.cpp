// Anything running as the user can connect to the single-instance socket and write to it.
// The decoder lives in the Linux backend, which the fuzz targets do not link, so its source
// is compiled in here whole.
#include "fuzz_input.h"
#include "platform/linux/instance_socket.cpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using pictavo::fuzz::require;
  auto request = pictavo::decode_request(std::string(pictavo::fuzz::as_text(data, size)));
  if (!request) {
    require(!request.error().empty(), "a refused request says why");
    return 0;
  }
  // Decoded text is valid UTF-8, so the forwarding side's encoding carries it unchanged.
  auto again = pictavo::decode_request(pictavo::encode_request(*request));
  require(again.has_value(), "an encoded request decodes");
  require(again->args == request->args && again->cwd == request->cwd,
          "an encoded request decodes to the same request");
  return 0;
}
