#pragma once
// Whole-file writes from a complete buffer that leave no partly written file behind.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>

namespace pictavo {

// Creates the file or replaces its contents: the bytes go to a temporary file in the same
// folder, which is then renamed over the target, so readers see the old file or the new one and
// a failure leaves the old one intact. A symbolic link is followed and its target replaced; a
// device or pipe is written in place.
std::expected<void, std::error_code> write_file_replacing(const std::filesystem::path& path,
                                                          std::span<const std::uint8_t> bytes);

}  // namespace pictavo
