/*
 * Filters one row of RGBA bytes, choosing among the five PNG filters by trying them all.
 * filter_png_row first adds up the residual magnitudes of every filter, then runs the cheapest one
 * again to write the output. Both passes split the row alike: the first pixel in scalar code,
 * blocks of 16 bytes with SSE2 where it is available, and the rest in scalar code. The scalar and
 * vector versions must compute identical predictions, or the sums would no longer describe the
 * bytes written.
 */
#include "output/png_filter.h"

#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pictavo {
namespace {

constexpr std::size_t kPixel = 4;  // bytes per RGBA pixel: the left neighbour's distance

enum Filter : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// With p = a + b - c, the distances |p - a|, |p - b| and |p - c| reduce to the three below. For a
// = 10, b = 20, c = 12 they are 8, 2 and 6, so b is chosen. Ties go to a, then b; a decoder breaks
// them the same way, so the order of the tests must stay.
inline std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

inline std::uint8_t predict(Filter filter, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  switch (filter) {
    case kNone:
      return 0;
    case kSub:
      return a;
    case kUp:
      return b;
    case kAverage:
      return static_cast<std::uint8_t>((a + b) >> 1);
    case kPaeth:
      return paeth(a, b, c);
  }
  return 0;
}

// Reads the residual as a signed byte: 250 stands for -6 and counts 6, while 128 counts 128.
inline unsigned magnitude(std::uint8_t residual) {
  return residual < 128 ? residual : 256u - residual;
}

// Neighbours of byte i: a left, b above, c above-left; zero outside the image.
struct Neighbours {
  std::uint8_t a, b, c;
};

// up must be readable at i even for the first row of the image, which is why callers pass a row of
// zeros there.
inline Neighbours neighbours(const std::uint8_t* x, const std::uint8_t* up, std::size_t i) {
  if (i < kPixel) return {0, up[i], 0};
  return {x[i - kPixel], up[i], up[i - kPixel]};
}

// Adds to sums without clearing them, so the head, the vector blocks and the tail of a row can
// share one array.
void add_sums_scalar(const std::uint8_t* x, const std::uint8_t* up, std::size_t from,
                     std::size_t to, std::array<std::uint64_t, 5>& sums) {
  for (std::size_t i = from; i < to; ++i) {
    const auto [a, b, c] = neighbours(x, up, i);
    for (std::uint8_t f = kNone; f <= kPaeth; ++f) {
      sums[f] += magnitude(static_cast<std::uint8_t>(x[i] - predict(Filter(f), a, b, c)));
    }
  }
}

// The subtraction wraps modulo 256, which a decoder undoes by adding the same prediction. x and up
// must be the unfiltered rows.
void apply_scalar(Filter filter, const std::uint8_t* x, const std::uint8_t* up, std::size_t from,
                  std::size_t to, std::uint8_t* out) {
  for (std::size_t i = from; i < to; ++i) {
    const auto [a, b, c] = neighbours(x, up, i);
    out[i] = static_cast<std::uint8_t>(x[i] - predict(filter, a, b, c));
  }
}

#if defined(__SSE2__)

// Sixteen bytes at a time from byte 4 on, where every neighbour lies inside the rows. Encoding
// filters read only unfiltered bytes, so all lanes are independent.
inline __m128i load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// |r| of the residual read as a signed byte: min(r, -r) in unsigned bytes.
inline __m128i magnitude16(__m128i r) {
  return _mm_min_epu8(r, _mm_sub_epi8(_mm_setzero_si128(), r));
}

// For 3 and 4 the rounded-up average is 4; the operands differ in the lowest bit, so 1 is taken
// off, giving 3 as (3 + 4) >> 1 does.
inline __m128i average16(__m128i a, __m128i b) {
  // _mm_avg_epu8 rounds up; PNG's average rounds down.
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// Works on bytes widened to 16 bits, because the differences run from -510 to 510. bc + ac equals
// a + b - 2c, so the three distances match those in paeth.
inline __m128i paeth8x16(__m128i a, __m128i b, __m128i c) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bc = _mm_sub_epi16(b, c);
  const __m128i ac = _mm_sub_epi16(a, c);
  const __m128i abc = _mm_add_epi16(bc, ac);
  const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
  const __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(zero, ac));
  const __m128i pc = _mm_max_epi16(abc, _mm_sub_epi16(zero, abc));
  // The negation of "pa <= pb and pa <= pc", so ties still fall to a; take_c is likewise strict,
  // so a tie between b and c gives b.
  const __m128i not_a = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc));
  const __m128i take_c = _mm_cmpgt_epi16(pb, pc);
  const __m128i b_or_c = _mm_or_si128(_mm_and_si128(take_c, c), _mm_andnot_si128(take_c, b));
  return _mm_or_si128(_mm_and_si128(not_a, b_or_c), _mm_andnot_si128(not_a, a));
}

inline __m128i paeth16(__m128i a, __m128i b, __m128i c) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low =
      paeth8x16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
  const __m128i high =
      paeth8x16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
  // Each lane holds one of the input bytes, so the saturating pack changes no value, and it
  // restores the byte order the unpacking split.
  return _mm_packus_epi16(low, high);
}

template <Filter F>
inline __m128i predict16(__m128i a, __m128i b, __m128i c) {
  if constexpr (F == kNone) return _mm_setzero_si128();
  if constexpr (F == kSub) return a;
  if constexpr (F == kUp) return b;
  if constexpr (F == kAverage) return average16(a, b);
  if constexpr (F == kPaeth) return paeth16(a, b, c);
}

template <Filter F>
inline __m128i add_sum16(__m128i sum, __m128i v, __m128i a, __m128i b, __m128i c) {
  const __m128i residual = _mm_sub_epi8(v, predict16<F>(a, b, c));
  // _mm_sad_epu8 against zero adds up each group of eight bytes into a 64-bit lane, so the sums
  // cannot overflow the way byte lanes would.
  return _mm_add_epi64(sum, _mm_sad_epu8(magnitude16(residual), _mm_setzero_si128()));
}

std::uint64_t horizontal_sum(__m128i v) {
  alignas(16) std::array<std::uint64_t, 2> halves{};
  _mm_store_si128(reinterpret_cast<__m128i*>(halves.data()), v);
  return halves[0] + halves[1];
}

// Returns where the vector loop stopped; the caller finishes the row in scalar code.
std::size_t add_sums_vector(const std::uint8_t* x, const std::uint8_t* up, std::size_t length,
                            std::array<std::uint64_t, 5>& sums) {
  __m128i sum_none = _mm_setzero_si128();
  __m128i sum_sub = sum_none;
  __m128i sum_up = sum_none;
  __m128i sum_average = sum_none;
  __m128i sum_paeth = sum_none;
  // Starting one pixel in keeps the loads at i - kPixel inside the rows. A row of 40 bytes runs
  // blocks at 4 and 20, then stops at 36 and leaves 4 bytes to the scalar code.
  std::size_t i = kPixel;
  for (; i + 16 <= length; i += 16) {
    const __m128i v = load(x + i);
    const __m128i a = load(x + i - kPixel);
    const __m128i b = load(up + i);
    const __m128i c = load(up + i - kPixel);
    sum_none = add_sum16<kNone>(sum_none, v, a, b, c);
    sum_sub = add_sum16<kSub>(sum_sub, v, a, b, c);
    sum_up = add_sum16<kUp>(sum_up, v, a, b, c);
    sum_average = add_sum16<kAverage>(sum_average, v, a, b, c);
    sum_paeth = add_sum16<kPaeth>(sum_paeth, v, a, b, c);
  }
  sums[kNone] += horizontal_sum(sum_none);
  sums[kSub] += horizontal_sum(sum_sub);
  sums[kUp] += horizontal_sum(sum_up);
  sums[kAverage] += horizontal_sum(sum_average);
  sums[kPaeth] += horizontal_sum(sum_paeth);
  return i;
}

// out must not overlap x or up, since later blocks still read unfiltered bytes to the left. The
// loop bounds are those of add_sums_vector.
template <Filter F>
std::size_t apply_vector(const std::uint8_t* x, const std::uint8_t* up, std::size_t length,
                         std::uint8_t* out) {
  std::size_t i = kPixel;
  for (; i + 16 <= length; i += 16) {
    const __m128i predicted =
        predict16<F>(load(x + i - kPixel), load(up + i), load(up + i - kPixel));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(load(x + i), predicted));
  }
  return i;
}

std::size_t apply_vector(Filter filter, const std::uint8_t* x, const std::uint8_t* up,
                         std::size_t length, std::uint8_t* out) {
  switch (filter) {
    case kNone:
      return apply_vector<kNone>(x, up, length, out);
    case kSub:
      return apply_vector<kSub>(x, up, length, out);
    case kUp:
      return apply_vector<kUp>(x, up, length, out);
    case kAverage:
      return apply_vector<kAverage>(x, up, length, out);
    case kPaeth:
      return apply_vector<kPaeth>(x, up, length, out);
  }
  return kPixel;
}

#else

// Without SSE2 nothing is done here: returning kPixel makes the caller's scalar loop take
// everything after the first pixel.
std::size_t add_sums_vector(const std::uint8_t*, const std::uint8_t*, std::size_t,
                            std::array<std::uint64_t, 5>&) {
  return kPixel;
}

std::size_t apply_vector(Filter, const std::uint8_t*, const std::uint8_t*, std::size_t,
                         std::uint8_t*) {
  return kPixel;
}

#endif

}  // namespace

void filter_png_row(std::span<const std::uint8_t> row, std::span<const std::uint8_t> prev,
                    std::uint8_t* out) {
  const std::uint8_t* x = row.data();
  const std::uint8_t* up = prev.data();
  const std::size_t length = row.size();
  std::uint8_t* filtered = out + 1;

  // Runs of identical rows are common in screenshots; Up turns them into zeros at memcmp speed.
  if (std::memcmp(x, up, length) == 0) {
    out[0] = kUp;
    std::memset(filtered, 0, length);
    return;
  }

  std::array<std::uint64_t, 5> sums{};
  const std::size_t head = length < kPixel ? length : kPixel;
  add_sums_scalar(x, up, 0, head, sums);
  std::size_t done = head;
  if (length > kPixel) {
    done = add_sums_vector(x, up, length, sums);
    add_sums_scalar(x, up, done, length, sums);
  }

  Filter best = kNone;
  for (std::uint8_t f = kSub; f <= kPaeth; ++f) {
    // The strict comparison keeps the lower-numbered filter on a tie.
    if (sums[f] < sums[best]) best = Filter(f);
  }

  out[0] = best;
  apply_scalar(best, x, up, 0, head, filtered);
  if (length > kPixel) {
    done = apply_vector(best, x, up, length, filtered);
    apply_scalar(best, x, up, done, length, filtered);
  }
}

}  // namespace pictavo
