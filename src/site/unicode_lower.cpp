/*
 * Lower-cases UTF-8 by decoding each code point, looking it up in a constant table of runs and
 * encoding the result again. Leading ASCII bytes skip all of that; from the first other byte on,
 * everything goes through decodeUtf8, and what decodes through the code point overload and
 * appendUtf8.
 */
#include "site/unicode_lower.h"

#include <algorithm>
#include <iterator>

#include "text/ascii_case.h"

namespace sitebox::site {
namespace {

struct LowerRun {
  char32_t first;
  char32_t last;
  std::uint8_t stride;
  std::int32_t delta;
};

// The lookup is a binary search by last, so the runs must be in ascending order without overlap,
// and no stride may be 0.
constexpr LowerRun kLowerRuns[] = {
#include "site/unicode_lower_table.inc"
};

// Length of the well-formed UTF-8 sequence at the start of text and its code
// point, or 0 when the first byte does not begin one (RFC 3629 section 4:
// no overlong forms, no surrogates, nothing above U+10FFFF).
std::size_t decodeUtf8(std::string_view text, char32_t& codePoint) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // Read without a size check, so text must not be empty.
  const unsigned char lead = byte(0);
  std::size_t length;
  char32_t min;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80, codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800, codePoint = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000, codePoint = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(i) & 0x3F);
  }
  // Catches what the lead byte lets through: E0 80 80 decodes to 0, below the minimum of 0x800 for
  // three bytes, and ED A0 80 to the surrogate 0xD800.
  if (codePoint < min || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    return 0;
  }
  return length;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // For 0xE9, 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

char32_t unicodeLower(char32_t codePoint) {
  auto run = std::lower_bound(std::begin(kLowerRuns), std::end(kLowerRuns), codePoint,
                              [](const LowerRun& r, char32_t cp) { return r.last < cp; });
  // With stride 2, a run from 0x100 maps 0x100 and 0x102 but leaves 0x101 as it is.
  if (run == std::end(kLowerRuns) || codePoint < run->first ||
      (codePoint - run->first) % run->stride != 0) {
    return codePoint;
  }
  return static_cast<char32_t>(static_cast<std::int32_t>(codePoint) + run->delta);
}

std::string unicodeLower(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  // Nearly every name is ASCII, whose letters need no table.
  std::size_t ascii = 0;
  while (ascii < utf8.size() && static_cast<unsigned char>(utf8[ascii]) < 0x80) out += text::asciiLower(utf8[ascii++]);
  utf8.remove_prefix(ascii);
  while (!utf8.empty()) {
    char32_t cp;
    std::size_t length = decodeUtf8(utf8, cp);
    if (length == 0) {
      // Only one byte is passed over, so decoding starts afresh at the next: in C3 41 the 41 is
      // still looked up as "A".
      out += utf8.front();
      utf8.remove_prefix(1);
      continue;
    }
    appendUtf8(out, unicodeLower(cp));
    utf8.remove_prefix(length);
  }
  return out;
}

}  // namespace sitebox::site
