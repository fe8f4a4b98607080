#include "text/control_bytes.h"

#include <cstdint>
#include <cstring>

namespace sitebox::text {

bool mayHoldControlByteWide(std::string_view text, unsigned char bound) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const std::uint64_t below = kOnes * bound;
  // A lane's high bit survives only where that byte is below `bound` (first
  // term) or equals 0x7f (second term).
  auto flagged = [below](std::uint64_t x) {
    const std::uint64_t y = x ^ (kOnes * 0x7f);
    return ((((x - below) & ~x) | ((y - kOnes) & ~y)) & kHigh) != 0;
  };
  const std::size_t n = text.size();
  std::uint64_t x;
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    std::memcpy(&x, text.data() + i, 8);
    if (flagged(x)) return true;
  }
  // The last eight bytes, overlapping what was seen: covers the tail.
  std::memcpy(&x, text.data() + n - 8, 8);
  return flagged(x);
}

}  // namespace sitebox::text
