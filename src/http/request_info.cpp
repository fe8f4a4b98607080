/*
 * Tells request methods apart and decides which spelling of a path routing sees. Decoding can lose
 * a distinction, such as %2F against a plain slash, so rawPathFor keeps the received text when
 * encoding the decoded path would not give it back, and escapedPath prefers that text to encoding
 * the path anew.
 */
#include "http/request_info.h"

#include "platform/buffer_pool.h"

#include "text/byte_set.h"
#include "text/hex.h"
#include "text/percent_encode.h"

namespace sitebox::http {

namespace {

constexpr auto kStays = text::alnumAnd("-._~$&+,/:;=@");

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

bool isPlainPath(std::string_view path) { return text::keptPrefix(path, kStays) == path.size(); }

std::string escapePath(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 16);
  text::appendPercentEncoded(out, path, kStays, text::HexCase::upper);
  return out;
}

// For "/a%2Fb", decoded to "/a/b", encoding gives "/a/b", so the received text is returned;
// "/a%20b" is what encoding "/a b" gives, so the result is empty.
std::string rawPathFor(std::string_view received, std::string_view decoded) {
  for (std::size_t i = 0; i < received.size(); ++i) {
    const auto c = static_cast<unsigned char>(received[i]);
    if (c == '%') {
      if (i + 2 >= received.size() || !text::isHexDigit(received[i + 1]) || !text::isHexDigit(received[i + 2])) return {};
      i += 2;
      continue;
    }
    if (kStays[c]) continue;
    switch (c) {
      // Accepted as received, although escapePath would write them as %XX.
      case '!': case '\'': case '(': case ')': case '*': case '[': case ']':
        continue;
      default:
        return {};
    }
  }
  if (text::isPercentEncodingOf(received, decoded, kStays, text::HexCase::upper)) return {};
  return std::string(received);
}

RequestInfo::~RequestInfo() {
  platform::SpareStrings::give(target);
  platform::SpareStrings::give(path);
}

// The view points into this object or into `room`, so it must not outlive either.
std::string_view RequestInfo::escapedPath(std::string& room) const {
  if (!rawPath.empty()) return rawPath;
  if (plainPath || path == "*" || isPlainPath(path)) return path;
  room = escapePath(path);
  return room;
}

}  // namespace sitebox::http
