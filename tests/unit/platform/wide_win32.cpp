/*
 * Checks the conversion between UTF-8 and UTF-16 in both directions. Valid text, lone surrogates
 * included, must survive the round trip unchanged. Malformed bytes convert one way only: they
 * become U+FFFD and clear the valid flag.
 */
#include "platform/win32/wide.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sitebox::platform::win32 {
namespace {

struct Case {
  std::string utf8;
  std::wstring utf16;
};

TEST(Wide, RoundTripsEveryForm) {
  // Characters above U+FFFF need two units: U+1F600 less 0x10000 is 0xF600, whose upper ten bits
  // give 0xD83D and lower ten 0xDE00.
  const std::vector<Case> cases = {
      {"", L""},
      {"public_html", L"public_html"},
      {"caf\xC3\xA9", L"caf\u00E9"},
      {"\xE2\x82\xAC", L"\u20AC"},
      {"\xEF\xBF\xBF", std::wstring(1, wchar_t(0xFFFF))},
      {"\xF0\x9F\x98\x80", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}},
      {"\xF4\x8F\xBF\xBF", std::wstring{wchar_t(0xDBFF), wchar_t(0xDFFF)}},
      // Unpaired surrogates keep their own three-byte form.
      {"a\xED\xA0\xBD" "b", std::wstring{L'a', wchar_t(0xD83D), L'b'}},
      {"\xED\xB8\x80", std::wstring(1, wchar_t(0xDE00))},
      {"\xED\xB8\x80\xED\xA0\xBD", std::wstring{wchar_t(0xDE00), wchar_t(0xD83D)}},
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected result, so a flag that is never written fails the
    // test.
    bool valid = false;
    EXPECT_EQ(toWide(c.utf8, &valid), c.utf16) << c.utf8;
    EXPECT_TRUE(valid) << c.utf8;
    EXPECT_EQ(fromWide(c.utf16), c.utf8) << c.utf8;
  }
}

TEST(Wide, InvalidBytesBecomeReplacementCharacters) {
  // Each rejected byte gets its own U+FFFD, so the four bytes F4 90 80 80 become four of them.
  const std::vector<Case> cases = {
      {"\xFF", L"\uFFFD"},
      {"a\x80z", L"a\uFFFDz"},
      {"\xC0\xAF", L"\uFFFD\uFFFD"},          // overlong
      {"\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD"},  // overlong
      {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE2\x82", L"\uFFFD\uFFFD"},            // cut short
  };
  for (const Case& c : cases) {
    bool valid = true;
    EXPECT_EQ(toWide(c.utf8, &valid), c.utf16) << c.utf8;
    EXPECT_FALSE(valid) << c.utf8;
  }
}

}  // namespace
}  // namespace sitebox::platform::win32
