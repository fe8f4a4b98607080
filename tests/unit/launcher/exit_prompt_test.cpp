#include "launcher/exit_prompt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sitebox::launcher {
namespace {

using platform::StdinRead;

// Feeds `input` byte by byte, then `tail` (end of input or a read error);
// `consumed` counts the bytes the prompt took.
struct Source {
  std::string input;
  StdinRead tail = StdinRead::end;
  std::size_t consumed = 0;
  StdinRead operator()(unsigned char& b) {
    if (consumed >= input.size()) return tail;
    b = static_cast<unsigned char>(input[consumed++]);
    return StdinRead::byte;
  }
};

struct Case {
  std::string input;
  StdinRead tail;
  PromptStop stop;
  std::size_t consumed;
};

TEST(ExitPrompt, StopsAtTheFirstOfLineFeedEndErrorOrNonBlank) {
  const std::vector<Case> cases = {
      {"", StdinRead::end, PromptStop::endOfInput, 0},
      {"", StdinRead::error, PromptStop::readError, 0},
      {"\n", StdinRead::end, PromptStop::lineFeed, 1},
      {"\r\nmore", StdinRead::end, PromptStop::lineFeed, 2},
      {"abc\n", StdinRead::end, PromptStop::nonBlank, 1},  // only the first letter is consumed
      {" \t\v\f\r x\n", StdinRead::end, PromptStop::nonBlank, 7},
      {"   ", StdinRead::end, PromptStop::endOfInput, 3},
      {"  ", StdinRead::error, PromptStop::readError, 2},
      // Blanks beyond ASCII: U+0085, U+00A0, U+1680, U+2000, U+200A, U+2028,
      // U+2029, U+202F, U+205F, U+3000, then the line feed.
      {"\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF"
       "\xE2\x81\x9F\xE3\x80\x80\n",
       StdinRead::end, PromptStop::lineFeed, 29},
      // Not blank: U+200B (zero width space), U+00E9, an emoji, U+FEFF.
      {"\xE2\x80\x8B\n", StdinRead::end, PromptStop::nonBlank, 3},
      {"\xC3\xA9\n", StdinRead::end, PromptStop::nonBlank, 2},
      {"\xF0\x9F\x98\x80\n", StdinRead::end, PromptStop::nonBlank, 4},
      {"\xEF\xBB\xBF\n", StdinRead::end, PromptStop::nonBlank, 3},
      // Invalid bytes are ordinary characters, even when they would decode
      // to a blank as an overlong form (C0 A0 is not U+0020).
      {"\xFF\n", StdinRead::end, PromptStop::nonBlank, 1},
      {"\x80\n", StdinRead::end, PromptStop::nonBlank, 1},
      {"\xC0\xA0\n", StdinRead::end, PromptStop::nonBlank, 1},
      {"\xE0\x80\xA0\n", StdinRead::end, PromptStop::nonBlank, 3},
      {"\xE2\x80\n", StdinRead::end, PromptStop::nonBlank, 3},
      // A character cut short by the end of input or a failed read.
      {"\xE2\x80", StdinRead::end, PromptStop::endOfInput, 2},
      {"\xC2", StdinRead::error, PromptStop::readError, 1},
  };
  for (const Case& c : cases) {
    Source source{c.input, c.tail};
    EXPECT_EQ(waitForEnter(std::ref(source)), c.stop) << testing::PrintToString(c.input);
    EXPECT_EQ(source.consumed, c.consumed) << testing::PrintToString(c.input);
  }
}

}  // namespace
}  // namespace sitebox::launcher
