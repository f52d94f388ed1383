#pragma once
// Joins independently compressed raw deflate streams into one stream, so that parts of an image
// can be compressed on several threads and still form a single zlib stream.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pictavo {

struct DeflateEnd {
  std::size_t final_block_bit = 0;  // bit offset of the last block's BFINAL bit
  std::size_t end_bit = 0;          // bit offset just past the last block's end-of-block code
};

// Walks the blocks of a complete raw deflate stream without producing output. nullopt when the
// stream is malformed or truncated.
std::optional<DeflateEnd> find_deflate_end(std::span<const std::uint8_t> stream);

// Appends a complete stream as a non-final part: its last block loses BFINAL, and an empty
// stored block pads it to a byte boundary, where the next part may start.
void append_as_non_final(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> stream,
                         const DeflateEnd& end);

}  // namespace pictavo
