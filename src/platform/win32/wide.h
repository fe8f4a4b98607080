// UTF-8 <-> UTF-16 at the Windows interfaces, lossless in both directions.
//
// Windows names may hold unpaired surrogates, which no UTF-8 text can carry.
// They travel in their own three-byte form (WTF-8: ED A0..BF xx), so a name
// read from Windows and handed back opens the same file.
#pragma once

#include <string>
#include <string_view>

namespace sitebox::platform::win32 {

// UTF-8 (or WTF-8) to UTF-16. A byte that starts no valid sequence becomes
// U+FFFD; `valid`, when given, is set to false if that happened.
std::wstring toWide(std::string_view utf8, bool* valid = nullptr);

// UTF-16 to UTF-8; a surrogate pair becomes one four-byte character, an
// unpaired surrogate its three-byte form.
std::string fromWide(std::wstring_view utf16);

// Appends the UTF-8 (WTF-8) form of one code point (0..0x10FFFF).
void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace sitebox::platform::win32
