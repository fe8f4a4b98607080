#include "text/html_text.h"

namespace sitebox::text {

namespace {

// The character reference written for `c`, or nothing when it stays.
std::string_view referenceFor(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&#34;";
    case '\'': return "&#39;";
    default: return {};
  }
}

}  // namespace

void appendHtmlEscaped(std::string& out, std::string_view text) {
  // Runs of bytes that stay are appended whole: a listing writes every name.
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view reference = referenceFor(text[i]);
    if (reference.empty()) continue;
    out.append(text.substr(start, i - start));
    out.append(reference);
    start = i + 1;
  }
  out.append(text.substr(start));
}

}  // namespace sitebox::text
