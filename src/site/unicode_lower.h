// Lower-casing of UTF-8 text by the simple case mapping of the Unicode
// Character Database, from a table generated into this program so every build
// gives the same answer (C libraries' towlower tables differ).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sitebox::site {

// The simple lower-case mapping of one code point (itself when it has none).
char32_t unicodeLower(char32_t codePoint);

// Every well-formed UTF-8 sequence lower-cased; bytes that are not part of one
// (including encoded surrogates) are kept as they are.
std::string unicodeLower(std::string_view utf8);

}  // namespace sitebox::site
