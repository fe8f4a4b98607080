#include "http/request_info.h"

#include <array>

#include "text/byte_set.h"
#include "text/hex.h"

namespace sitebox::http {

using namespace std::string_view_literals;

namespace {

constexpr auto kStays = text::alnumAnd("-._~$&+,/:;=@");
constexpr char kHex[] = "0123456789ABCDEF";

bool staysInPath(unsigned char c) { return kStays[c]; }

// escapePath(decoded) == received, without writing the escaped text out.
bool escapesTo(std::string_view decoded, std::string_view received) {
  std::size_t j = 0;
  for (char ch : decoded) {
    const auto c = static_cast<unsigned char>(ch);
    if (staysInPath(c)) {
      if (j >= received.size() || received[j] != ch) return false;
      ++j;
    } else {
      if (received.size() - j < 3 || received[j] != '%' || received[j + 1] != kHex[c >> 4] ||
          received[j + 2] != kHex[c & 15])
        return false;
      j += 3;
    }
  }
  return j == received.size();
}

// How many of the first bytes of `path` escapePath leaves as they are.
std::size_t plainPrefix(std::string_view path) {
  std::size_t plain = 0;
  while (plain < path.size() && staysInPath(static_cast<unsigned char>(path[plain]))) ++plain;
  return plain;
}

}  // namespace

Method methodNamed(std::string_view name) {
  switch (name.size()) {
    case 3:
      if (name == "GET") return Method::get;
      if (name == "PRI") return Method::pri;
      break;
    case 4:
      if (name == "HEAD") return Method::head;
      if (name == "POST") return Method::post;
      break;
    case 7:
      if (name == "OPTIONS") return Method::options;
      if (name == "CONNECT") return Method::connect;
      break;
    default:
      break;
  }
  return Method::other;
}

bool isPlainPath(std::string_view path) { return plainPrefix(path) == path.size(); }

std::string escapePath(std::string_view path) {
  // Most paths need no escape at all: they are copied whole.
  const std::size_t plain = plainPrefix(path);
  std::string out(path.substr(0, plain));
  if (plain == path.size()) return out;
  out.reserve(path.size() + 16);
  for (char ch : path.substr(plain)) {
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
      if (i + 2 >= received.size() || !text::isHexDigit(received[i + 1]) || !text::isHexDigit(received[i + 2])) return {};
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
  if (escapesTo(decoded, received)) return {};
  return std::string(received);
}

std::string RequestInfo::escapedPath() const {
  if (!rawPath.empty()) return rawPath;
  if (path == "*"sv) return "*";
  return escapePath(path);
}

}  // namespace sitebox::http
