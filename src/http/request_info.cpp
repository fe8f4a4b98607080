#include "http/request_info.h"

namespace sitebox::http {

namespace {

bool staysInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '@':
      return true;
    default:
      return false;
  }
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string escapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (staysInPath(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string rawPathFor(std::string_view received, std::string_view decoded) {
  for (std::size_t i = 0; i < received.size(); ++i) {
    const auto c = static_cast<unsigned char>(received[i]);
    if (c == '%') {
      if (i + 2 >= received.size() || !isHex(received[i + 1]) || !isHex(received[i + 2])) return {};
      i += 2;
      continue;
    }
    if (staysInPath(c)) continue;
    switch (c) {
      case '!': case '\'': case '(': case ')': case '*': case '[': case ']':
        continue;
      default:
        return {};
    }
  }
  if (escapePath(decoded) == received) return {};
  return std::string(received);
}

std::string RequestInfo::escapedPath() const {
  if (!rawPath.empty()) return rawPath;
  if (path == "*") return "*";
  return escapePath(path);
}

}  // namespace sitebox::http
