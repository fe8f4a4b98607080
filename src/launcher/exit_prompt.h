// The "Press Enter to exit..." prompt that ends both failure paths.
#pragma once

#include <functional>

#include "platform/system.h"

namespace sitebox::launcher {

enum class PromptStop { lineFeed, endOfInput, readError, nonBlank };

// Reads bytes from `next` as UTF-8 characters until a line feed, the end of
// input, a read error or the first character that is not white space (that
// one is consumed, the rest of the line is left unread). A byte that starts
// no valid character counts as an ordinary non-blank character, and the
// carriage return a console puts before the line feed is blank.
PromptStop waitForEnter(const std::function<platform::StdinRead(unsigned char&)>& next);

// Writes the prompt, waits on standard input as above, and exits with status 1.
[[noreturn]] void runExitPrompt();

}  // namespace sitebox::launcher
