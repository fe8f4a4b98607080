// Byte classes as lookup tables, built at compile time.
#pragma once

#include <array>
#include <string_view>

namespace sitebox::text {

// True for the bytes in the class.
using ByteSet = std::array<bool, 256>;

// True for the ASCII letters and digits and for each byte of `extra`.
constexpr ByteSet alnumAnd(std::string_view extra) {
  ByteSet t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (char c : extra) t[static_cast<unsigned char>(c)] = true;
  return t;
}

// True for the bytes from `first` to `last`, both included.
constexpr ByteSet byteRange(unsigned char first, unsigned char last) {
  ByteSet t{};
  for (int c = first; c <= last; ++c) t[c] = true;
  return t;
}

// `set` without the bytes of `removed`.
constexpr ByteSet without(ByteSet set, std::string_view removed) {
  for (char c : removed) set[static_cast<unsigned char>(c)] = false;
  return set;
}

}  // namespace sitebox::text
