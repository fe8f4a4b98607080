/*
 * Converts text by decoding one code point at a time and encoding it again in the other form.
 * fromWide joins surrogate pairs and passes each result to appendUtf8, while toWide checks each
 * byte sequence itself and splits code points past U+FFFF into pairs. Neither direction stops at
 * malformed input, and nothing is kept between calls.
 */
#include "platform/win32/wide.h"

namespace sitebox::platform::win32 {

// The size of the value picks the number of bytes: 0x20AC takes the three-byte branch and gives E2
// 82 AC. The range is not checked here, nor are surrogates refused.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string fromWide(std::wstring_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t unit = static_cast<char16_t>(in[i]);
    // A high surrogate in last place has no partner to look at, so it falls through to the
    // single-unit path.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < in.size()) {
      char32_t next = static_cast<char16_t>(in[i + 1]);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        // The low half is used up too; otherwise the next round would write it again as an
        // unpaired surrogate.
        ++i;
        continue;
      }
    }
    appendUtf8(out, unit);  // unpaired surrogates included
  }
  return out;
}

std::wstring toWide(std::string_view in, bool* valid) {
  std::wstring out;
  out.reserve(in.size());
  if (valid) *valid = true;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
  // The bound is tested first, so a sequence cut off by the end of the text fails without a read
  // past it.
  auto isCont = [&](std::size_t i) { return i < in.size() && (byte(i) & 0xC0) == 0x80; };
  std::size_t i = 0;
  while (i < in.size()) {
    const unsigned char b = byte(i);
    char32_t cp = 0;
    // Stays 0 unless a branch accepts a whole sequence, which covers stray continuation bytes, C0,
    // C1, and F5 upwards.
    std::size_t len = 0;
    if (b < 0x80) {
      cp = b;
      len = 1;
    } else if (b >= 0xC2 && b <= 0xDF && isCont(i + 1)) {
      cp = ((b & 0x1Fu) << 6) | (byte(i + 1) & 0x3Fu);
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF && isCont(i + 1) && isCont(i + 2)) {
      cp = ((b & 0x0Fu) << 12) | ((byte(i + 1) & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu);
      len = cp >= 0x800 ? 3 : 0;  // overlong forms are invalid; surrogates are kept
    } else if (b >= 0xF0 && b <= 0xF4 && isCont(i + 1) && isCont(i + 2) && isCont(i + 3)) {
      cp = ((b & 0x07u) << 18) | ((byte(i + 1) & 0x3Fu) << 12) | ((byte(i + 2) & 0x3Fu) << 6) |
           (byte(i + 3) & 0x3Fu);
      len = (cp >= 0x10000 && cp <= 0x10FFFF) ? 4 : 0;
    }
    if (len == 0) {
      if (valid) *valid = false;
      out.push_back(static_cast<wchar_t>(0xFFFD));
      // Just one byte is skipped, so the rest is examined afresh: E2 82 41 gives U+FFFD twice,
      // then "A".
      ++i;
      continue;
    }
    i += len;
    if (cp >= 0x10000) {
      // For U+1F600 this leaves 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten,
      // 0x200, give DE00.
      cp -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(cp));
    }
  }
  return out;
}

}  // namespace sitebox::platform::win32
