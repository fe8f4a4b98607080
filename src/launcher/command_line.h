// The one command line that Windows hands a new process, built from a list of
// arguments so that the child's CommandLineToArgvW (or C runtime) splits it
// back into exactly those arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sitebox::launcher {

// One argument in the Windows convention: "" for an empty argument; unchanged
// when it holds no space, tab, double quote or backslash; otherwise quotes are
// escaped, backslashes before a quote doubled, and an argument with a space or
// tab is wrapped in double quotes (with its trailing backslashes doubled).
std::string escapeArgument(std::string_view argument);

// The escaped arguments in order, separated by one space.
std::string makeCommandLine(const std::vector<std::string>& arguments);

}  // namespace sitebox::launcher
