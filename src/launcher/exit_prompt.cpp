/*
 * Holds the process open until the user presses Enter, then ends it with status 1. waitForEnter
 * decodes one UTF-8 character per round from a byte source and goes on only while it is blank;
 * runExitPrompt feeds it standard input and exits whichever way it stopped.
 */
#include "launcher/exit_prompt.h"

namespace sitebox::launcher {
namespace {

bool isBlank(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

PromptStop waitForEnter(const std::function<platform::StdinRead(unsigned char&)>& next) {
  using platform::StdinRead;
  for (;;) {
    unsigned char lead = 0;
    StdinRead r = next(lead);
    if (r == StdinRead::end) return PromptStop::endOfInput;
    if (r == StdinRead::error) return PromptStop::readError;
    if (lead == '\n') return PromptStop::lineFeed;

    char32_t c = lead;
    int more = 0;
    char32_t min = 0;
    // 0xC0 and 0xC1 are left out, as they could only begin overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
      c = lead & 0x1F, more = 1, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      c = lead & 0x0F, more = 2, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      c = lead & 0x07, more = 3, min = 0x10000;
    } else if (lead >= 0x80) {
      return PromptStop::nonBlank;  // a stray continuation byte or an invalid lead
    }
    for (int i = 0; i < more; ++i) {
      unsigned char b = 0;
      r = next(b);
      if (r == StdinRead::end) return PromptStop::endOfInput;
      if (r == StdinRead::error) return PromptStop::readError;
      // A broken sequence counts as one ordinary character, which ends the
      // prompt whatever byte broke it.
      if ((b & 0xC0) != 0x80) return PromptStop::nonBlank;
      // Six bits a byte: E3 80 80 gives 3, 0xC0, then 0x3000, a blank.
      c = (c << 6) | (b & 0x3F);
    }
    // E0 80 80 gives 0, below 0x800, so it is overlong; F4 90 80 80 gives 0x110000, past the last
    // code point.
    if (more > 0 && (c < min || c > 0x10FFFF)) return PromptStop::nonBlank;
    if (!isBlank(c)) return PromptStop::nonBlank;
  }
}

void runExitPrompt() {
  platform::writeStdout("\nPress Enter to exit...\n");
  waitForEnter(platform::readStdinByte);
  platform::exitProcess(1);
}

}  // namespace sitebox::launcher
