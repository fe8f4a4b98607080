// A quick look for control bytes in short texts such as field values.
#pragma once

#include <string_view>

namespace sitebox::text {

// The eight-byte steps of mayHoldControlByte, for a text of at least eight bytes.
bool mayHoldControlByteWide(std::string_view text, unsigned char bound);

// False only when no byte of `text` is below `bound` (at most 0x80) and
// none is DEL (0x7f). Eight bytes at a time, or byte by byte in a text too
// short for the steps to pay for their call: callers keep an exact
// byte-by-byte path for the rare text this flags.
inline bool mayHoldControlByte(std::string_view text, unsigned char bound) {
  if (text.size() >= 8) return mayHoldControlByteWide(text, bound);
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < bound || u == 0x7f) return true;
  }
  return false;
}

}  // namespace sitebox::text
