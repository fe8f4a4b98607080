// Byte classes as lookup tables, built at compile time.
#pragma once

#include <array>
#include <string_view>

namespace sitebox::text {

// True for the ASCII letters and digits and for each byte of `extra`.
constexpr std::array<bool, 256> alnumAnd(std::string_view extra) {
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (char c : extra) t[static_cast<unsigned char>(c)] = true;
  return t;
}

}  // namespace sitebox::text
