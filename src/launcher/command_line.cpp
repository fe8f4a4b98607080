#include "launcher/command_line.h"

namespace sitebox::launcher {

std::string escapeArgument(std::string_view argument) {
  if (argument.empty()) return "\"\"";
  const bool hasBlank = argument.find_first_of(" \t") != std::string_view::npos;
  if (argument.find_first_of(" \t\"\\") == std::string_view::npos) return std::string(argument);
  if (hasBlank && argument.find_first_of("\"\\") == std::string_view::npos) {
    std::string out;
    out.reserve(argument.size() + 2);
    out += '"';
    out += argument;
    out += '"';
    return out;
  }

  // Backslashes are literal unless a double quote follows them; then each one
  // must be doubled so that the quote keeps its own escaping backslash.
  std::string out;
  out.reserve(argument.size() + 8);
  if (hasBlank) out += '"';
  std::size_t slashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++slashes;
    } else if (c == '"') {
      out.append(slashes * 2 + 1, '\\');
      slashes = 0;
    } else {
      out.append(slashes, '\\');
      slashes = 0;
    }
    if (c != '\\') out += c;
  }
  if (hasBlank) {
    // The closing quote follows the trailing run, so it is doubled too.
    out.append(slashes * 2, '\\');
    out += '"';
  } else {
    out.append(slashes, '\\');
  }
  return out;
}

std::string makeCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) line += ' ';
    line += escapeArgument(arguments[i]);
  }
  return line;
}

}  // namespace sitebox::launcher
