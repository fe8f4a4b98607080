// ASCII case, for the protocol's case-insensitive names and tokens and for
// the ASCII part of file names.
#pragma once

namespace sitebox::text {

// `c` with an ASCII capital letter made small; every other byte as it is.
constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace sitebox::text
