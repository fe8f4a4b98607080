#include "http/request_reader.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "http/field_tokens.h"
#include "platform/buffer_pool.h"
#include "text/ascii_case.h"
#include "text/byte_set.h"
#include "text/control_bytes.h"
#include "text/decimal.h"
#include "text/hex.h"
#include "text/percent_decode.h"
#include "text/token.h"
#include "text/trim.h"

namespace sitebox::http {

namespace {

constexpr std::string_view kCannedTail = "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
constexpr std::size_t kBigBuffer = 64 * 1024;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) { return std::strchr("!$&'()*+,;=", c) != nullptr && c != '\0'; }

bool validEscapes(std::string_view s, bool (*plain)(char)) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size() || !text::isHexDigit(s[i + 1]) || !text::isHexDigit(s[i + 2])) return false;
      i += 2;
    } else if (!plain(s[i])) {
      return false;
    }
  }
  return true;
}

bool allDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), isDigit);
}

// RFC 3986 section 3.2: [ userinfo "@" ] host [ ":" port ].
bool validAuthority(std::string_view a) {
  const std::size_t at = a.rfind('@');
  if (at != std::string_view::npos) {
    if (!validEscapes(a.substr(0, at), [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; })) return false;
    a.remove_prefix(at + 1);
  }
  if (!a.empty() && a.front() == '[') {
    const std::size_t close = a.find(']');
    if (close == std::string_view::npos) return false;
    for (char c : a.substr(1, close - 1))
      if (!(text::isHexDigit(c) || c == ':' || c == '.' || c == '%' || isUnreserved(c))) return false;
    std::string_view rest = a.substr(close + 1);
    if (rest.empty()) return true;
    return rest.front() == ':' && allDigits(rest.substr(1));
  }
  const std::size_t colon = a.rfind(':');
  std::string_view host = a.substr(0, colon);
  if (colon != std::string_view::npos && !allDigits(a.substr(colon + 1))) return false;
  return validEscapes(host, [](char c) { return isUnreserved(c) || isSubDelim(c); });
}

constexpr auto kHostByte = text::alnumAnd("!$%&'()*+,-.:;=[]_~");

bool validHostValue(std::string_view v) {
  for (char c : v)
    if (!kHostByte[static_cast<unsigned char>(c)]) return false;
  return true;
}

bool validFieldValue(std::string_view v) {
  if (!text::mayHoldControlByte(v, 0x20)) return true;
  for (char c : v) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
  }
  return true;
}

// Grows `s` for `extra` more bytes without the doubling overshoot past the
// head budget: one head never holds much more memory than its own bytes.
void reserveFor(std::string& s, std::size_t extra) {
  const std::size_t need = s.size() + extra;
  if (need <= s.capacity()) return;
  if (s.empty()) {
    s = platform::SpareStrings::take();
    if (need <= s.capacity()) return;
  }
  constexpr std::size_t kCap = static_cast<std::size_t>(kHeadBudget) + 8192;
  std::size_t want = std::max<std::size_t>({need, s.capacity() * 2, 256});
  if (want > kCap) want = std::max(need, kCap);
  if (want >= s.capacity() * 2) {
    s.reserve(want);
    return;
  }
  // The library would round a smaller growth up to twice the old room, past
  // the cap: the bytes move to a string reserved exactly.
  std::string grown;
  grown.reserve(want);
  grown.append(s);
  s.swap(grown);
}

constexpr std::array<unsigned char, 256> makeCaseTable(char from, char to) {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<unsigned char>(c >= from && c <= to ? c ^ 0x20 : c);
  return t;
}
constexpr auto kLower = makeCaseTable('A', 'Z');
constexpr auto kUpper = makeCaseTable('a', 'z');
// kCase[true] raises a letter, kCase[false] lowers it: the canonical
// spelling without a branch per byte.
constexpr std::array<std::array<unsigned char, 256>, 2> kCase = {kLower, kUpper};

bool writeEachByte(char* out, std::string_view name) {
  bool token = !name.empty();
  bool up = true;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    token &= text::kTokenBytes[u];
    *out++ = static_cast<char>(kCase[up][u]);
    up = c == '-';
  }
  return token;
}

// The same few names come again and again, nearly always spelled
// canonically already: one met lately is recognised whole, which costs less
// than writing it byte by byte (a request with If-Modified-Since beside its
// Host: about 140 instructions fewer; one with only a Host: 10 more).
struct RecentName {
  std::size_t size = 0;
  char text[32];
};

// Writes the canonical spelling of `name` and tells whether it is a token;
// for a name that is not, what was written is to be discarded.
bool writeIfToken(char* out, std::string_view name) {
  if (name.empty() || name.size() > sizeof RecentName::text) return writeEachByte(out, name);
  thread_local RecentName recent[16];
  RecentName& r = recent[(name.size() + (static_cast<unsigned char>(name[0]) | 0x20)) & 15];
  if (r.size == name.size() && std::memcmp(r.text, name.data(), name.size()) == 0) {
    if (out != name.data()) std::memcpy(out, name.data(), name.size());
    return true;
  }
  if (!writeEachByte(out, name)) return false;
  r.size = name.size();
  std::memcpy(r.text, out, name.size());
  return true;
}

// Copies `text` into `to`, with room from the thread's spare strings when it
// is longer than `to` holds already (see RequestInfo).
void assignText(std::string& to, std::string_view text) {
  if (text.size() > to.capacity()) to = platform::SpareStrings::take();
  to.assign(text);
}

std::string_view reason(int code) {
  switch (code) {
    case 400: return "Bad Request";
    case 501: return "Not Implemented";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

}  // namespace

bool writeCanonicalName(char* out, std::string_view name) { return writeIfToken(out, name); }

std::string cannedReply(const ReadFailure& f) {
  std::string out;
  // Built by appends only: g++ 12 reports a false -Wrestrict on string operator+ at -O3.
  auto withDetail = [&](int code, std::string_view d) {
    std::string status = std::to_string(code);
    status.append(" ").append(reason(code)).append(": ").append(d);
    out.append("HTTP/1.1 ").append(status).append(kCannedTail).append(status);
  };
  switch (f.kind) {
    case ReadFailureKind::none:
    case ReadFailureKind::peerGone:
      break;
    case ReadFailureKind::headerTooLarge:
      out = "HTTP/1.1 431 Request Header Fields Too Large";
      out += kCannedTail;
      out += "431 Request Header Fields Too Large";
      break;
    case ReadFailureKind::unsupportedTransferEncoding:
      out = "HTTP/1.1 501 Not Implemented";
      out += kCannedTail;
      out += "Unsupported transfer encoding";
      break;
    case ReadFailureKind::versionNotSupported:
      withDetail(505, f.detail);
      break;
    case ReadFailureKind::badRequest:
      if (f.detail.empty()) {
        out = "HTTP/1.1 400 Bad Request";
        out += kCannedTail;
        out += "400 Bad Request";
      } else {
        withDetail(400, f.detail);
      }
      break;
  }
  return out;
}

RequestHeadParser::Status RequestHeadParser::fail(ReadFailureKind kind, std::string_view detail) {
  phase_ = Phase::failed;
  // Whatever went wrong, a head that used up its budget is too large.
  if (budgetUsedUp_) {
    failure_ = {ReadFailureKind::headerTooLarge, {}};
  } else {
    failure_ = {kind, detail};
  }
  raw_ = std::string();
  records_ = HeaderMap::Records();
  return Status::failed;
}

void RequestHeadParser::appendRaw(const char* p, std::size_t n) {
  reserveFor(raw_, n);
  raw_.append(p, n);
}

RequestHeadParser::Status RequestHeadParser::feed(std::string_view input, std::size_t& consumed, bool budgetUsedUp) {
  budgetUsedUp_ = budgetUsedUp;
  consumed = 0;
  if (phase_ == Phase::done) return Status::done;
  if (phase_ == Phase::failed) return Status::failed;
  std::size_t i = 0;
  while (skipLeft_ > 0 && i < input.size()) {
    if (input[i] != '\r' && input[i] != '\n') {
      skipLeft_ = 0;
      break;
    }
    ++i;
    --skipLeft_;
  }
  while (i < input.size()) {
    sawByte_ = true;
    skipLeft_ = 0;
    const char* start = input.data() + i;
    const void* lf = std::memchr(start, '\n', input.size() - i);
    if (lf == nullptr) {
      appendRaw(start, input.size() - i);
      i = input.size();
      break;
    }
    const std::size_t n = static_cast<const char*>(lf) - start;
    std::string_view line;
    if (raw_.empty()) {
      line = std::string_view(start, n);
    } else {
      appendRaw(start, n);
      line = raw_;
    }
    i += n + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    bool ok;
    if (phase_ == Phase::requestLine) {
      ok = requestLine(line);
      if (ok) phase_ = Phase::fields;
    } else if (line.empty()) {
      consumed = i;
      if (!finishHead()) return Status::failed;
      phase_ = Phase::done;
      raw_ = std::string();
      return Status::done;
    } else {
      ok = fieldLine(line);
    }
    if (!ok) {
      consumed = i;
      return Status::failed;
    }
    if (raw_.capacity() > kBigBuffer) {
      raw_ = std::string();
    } else {
      raw_.clear();
    }
  }
  consumed = i;
  // A full budget with the head still open: nothing more can arrive.
  if (budgetUsedUp) return fail(ReadFailureKind::headerTooLarge);
  return Status::needMore;
}

RequestHeadParser::Status RequestHeadParser::end(bool budgetUsedUp) {
  budgetUsedUp_ = budgetUsedUp;
  if (phase_ == Phase::done) return Status::done;
  if (phase_ == Phase::failed) return Status::failed;
  return fail(sawByte_ ? ReadFailureKind::badRequest : ReadFailureKind::peerGone);
}

RequestHeadParser::Status RequestHeadParser::readFailed(bool budgetUsedUp) {
  budgetUsedUp_ = budgetUsedUp;
  if (phase_ == Phase::done) return Status::done;
  if (phase_ == Phase::failed) return Status::failed;
  return fail(ReadFailureKind::peerGone);
}

bool RequestHeadParser::requestLine(std::string_view line) {
  const std::size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return fail(ReadFailureKind::badRequest), false;
  const std::string_view rest = line.substr(sp1 + 1);
  const std::size_t sp2 = rest.find(' ');
  if (sp2 == std::string_view::npos) return fail(ReadFailureKind::badRequest), false;
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = rest.substr(0, sp2);
  const std::string_view version = rest.substr(sp2 + 1);
  if (!text::isToken(method)) return fail(ReadFailureKind::badRequest), false;

  RequestInfo& r = request_;
  if (version == "HTTP/1.1") {
    r.protoMajor = 1, r.protoMinor = 1;
  } else if (version == "HTTP/1.0") {
    r.protoMajor = 1, r.protoMinor = 0;
  } else if (version.size() == 8 && version.substr(0, 5) == "HTTP/" && isDigit(version[5]) && version[6] == '.' &&
             isDigit(version[7])) {
    r.protoMajor = version[5] - '0';
    r.protoMinor = version[7] - '0';
  } else {
    return fail(ReadFailureKind::badRequest), false;
  }
  if (target.empty()) return fail(ReadFailureKind::badRequest), false;
  r.method = method;
  r.methodId = methodNamed(method);
  r.proto = version;
  // Nearly every target is a path of bytes that need no escape: one look
  // tells, and it is its own path, with no query and no control byte.
  if (target.front() == '/' && isPlainPath(target)) {
    assignText(r.target, target);
    assignText(r.path, target);  // and no rawPath
    r.plainPath = true;
    return true;
  }
  if (text::mayHoldControlByte(target, 0x20)) {
    for (char c : target) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7f) return fail(ReadFailureKind::badRequest), false;
    }
  }
  assignText(r.target, target);
  // The line may be a megabyte: let go of its copy before the path strings
  // derived from it are built.
  if (raw_.capacity() > kBigBuffer) raw_ = std::string();

  std::string_view t = r.target;
  if (t == "*") {
    r.path.assign(1, '*');  // not = "*": g++ 12 -O3 reports a false -Wrestrict
    return true;
  }
  bool scheme = false;
  const bool authorityForm = r.is(Method::connect) && t.front() != '/';
  if (authorityForm) {
    scheme = true;  // read as if "http://" came first
  } else if (isAlpha(t.front())) {
    for (std::size_t k = 1; k < t.size(); ++k) {
      const char c = t[k];
      if (c == ':') {
        scheme = true;
        t.remove_prefix(k + 1);
        break;
      }
      if (!(isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.')) break;
    }
  }
  const std::size_t q = t.find('?');
  if (q != std::string_view::npos) {
    r.rawQuery = t.substr(q + 1);
    t = t.substr(0, q);
  }
  if (authorityForm) {
    const std::size_t slash = t.find('/');
    if (!validAuthority(t.substr(0, slash))) return fail(ReadFailureKind::badRequest), false;
    t = slash == std::string_view::npos ? std::string_view() : t.substr(slash);
  } else if (scheme) {
    if (t.substr(0, 2) == "//") {
      t.remove_prefix(2);
      const std::size_t slash = t.find('/');
      if (!validAuthority(t.substr(0, slash))) return fail(ReadFailureKind::badRequest), false;
      t = slash == std::string_view::npos ? std::string_view() : t.substr(slash);
    } else if (t.empty() || t.front() != '/') {
      return true;  // opaque: no path
    }
  } else if (t.empty() || t.front() != '/') {
    return fail(ReadFailureKind::badRequest), false;
  }
  if (isPlainPath(t)) {
    assignText(r.path, t);  // and no rawPath
    r.plainPath = true;
    return true;
  }
  if (t.size() > r.path.capacity()) r.path = platform::SpareStrings::take();
  if (!text::percentDecode(t, r.path)) return fail(ReadFailureKind::badRequest), false;
  r.rawPath = rawPathFor(t, r.path);
  return true;
}

bool RequestHeadParser::fieldLine(std::string_view line) {
  if (isBlank(line.front())) {
    // obs-fold (RFC 9112 section 5.2): joined to the previous value with one space.
    if (!haveField_) return fail(ReadFailureKind::badRequest), false;
    const std::string_view more = text::trim(line, text::kBlanks);
    if (!validFieldValue(more)) return fail(ReadFailureKind::badRequest), false;
    if (more.empty()) return true;
    reserveFor(records_.text, more.size() + 1);
    // An empty value has no end to join at: the fold's blanks would be a
    // leading space, which is never part of a value (RFC 9110 section 5.5).
    std::string& records = records_.text;
    if (records.size() >= 2 && records[records.size() - 2] == '\0') {
      records.pop_back();
    } else {
      records.back() = ' ';
    }
    records.append(more);
    records.push_back('\n');
    return true;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return fail(ReadFailureKind::badRequest), false;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = text::trim(line.substr(colon + 1), text::kBlanks);
  if (haveField_) classifyLastField();
  std::string& records = records_.text;
  reserveFor(records, name.size() + value.size() + 2);
  const std::size_t at = records.size();
  records.append(name);
  char* stored = records.data() + at;
  if (!writeCanonicalName(stored, std::string_view(stored, name.size()))) {
    // Spaces make a name that is refused once the head is complete; any
    // other byte outside a token makes the line itself bad.
    for (char c : name)
      if (c != ' ' && !text::isTokenChar(c)) return fail(ReadFailureKind::badRequest), false;
    std::memcpy(stored, name.data(), name.size());
    nonTokenName_ = true;
  }
  if (!validFieldValue(value)) return fail(ReadFailureKind::badRequest), false;
  records_.noted(std::string_view(stored, name.size()));
  records.push_back('\0');
  records.append(value);
  records.push_back('\n');
  lastAt_ = at;
  lastNameSize_ = name.size();
  haveField_ = true;
  ++fieldCount_;
  return true;
}

void RequestHeadParser::classifyLastField() {
  const std::string_view all = records_.text;
  const std::string_view name = all.substr(lastAt_, lastNameSize_);
  const std::size_t valueAt = lastAt_ + lastNameSize_ + 1;
  const Span value{valueAt, all.size() - 1 - valueAt};
  auto is = [name](std::string_view known) {
    return name.size() == known.size() && std::memcmp(name.data(), known.data(), known.size()) == 0;
  };
  // Names are stored in their canonical spelling; the ones asked for here
  // are told apart by length first.
  switch (name.size()) {
    case 4:
      if (is("Host") && hostCount_++ == 0) hostValue_ = value;
      break;
    case 10:
      if (is("Connection")) {
        const std::string_view v = all.substr(value.at, value.size);
        connectionClose_ = connectionClose_ || hasToken(v, "close");
        connectionKeepAlive_ = connectionKeepAlive_ || hasToken(v, "keep-alive");
      }
      break;
    case 14:
      if (is("Content-Length")) {
        const std::string_view v = text::trim(all.substr(value.at, value.size), text::kBlanks);
        const Span trimmed{static_cast<std::size_t>(v.data() - all.data()), v.size()};
        if (clLines_++ == 0) {
          cl_ = trimmed;
        } else if (v != all.substr(cl_.at, cl_.size)) {
          clEqual_ = false;
        }
      }
      break;
    case 17:
      if (is("Transfer-Encoding") && teLines_++ == 0) te_ = value;
      break;
    default:
      break;
  }
}

bool RequestHeadParser::finishHead() {
  RequestInfo& r = request_;
  if (haveField_) classifyLastField();
  // Views into the records are used up before the records change.
  const std::string_view all = records_.text;
  auto text = [all](Span s) { return all.substr(s.at, s.size); };
  const std::size_t hostCount = hostCount_, teLines = teLines_, clLines = clLines_;
  const std::string_view firstHost = text(hostValue_), te = text(te_), cl = text(cl_);
  if (hostCount > 1) return fail(ReadFailureKind::badRequest), false;

  preface_ = r.is(Method::pri) && r.target == "*" && r.proto == "HTTP/2.0" && fieldCount_ == 0;
  const bool v1 = r.protoMajor == 1;
  const bool v2pri = r.protoMajor == 2 && r.protoMinor == 0 && r.is(Method::pri) && r.target == "*";
  if (!v1 && !v2pri) return fail(ReadFailureKind::versionNotSupported, "unsupported protocol version"), false;
  if (r.atLeast(1, 1) && hostCount == 0 && !r.is(Method::connect) && !preface_)
    return fail(ReadFailureKind::badRequest, "missing required Host header"), false;
  if (hostCount == 1 && !validHostValue(firstHost))
    return fail(ReadFailureKind::badRequest, "malformed Host header"), false;
  if (nonTokenName_) return fail(ReadFailureKind::badRequest, "invalid header name"), false;

  // A close token wins over keep-alive, on any line (RFC 9112 section 9.6).
  if (!r.atLeast(1, 1)) {
    r.closeRequested = !connectionKeepAlive_ || connectionClose_;
  } else {
    r.closeRequested = connectionClose_;
  }

  // RFC 9112 section 6: message body length.
  const bool chunked = !preface_ && teLines != 0 && r.atLeast(1, 1);
  std::int64_t length = 0;
  if (!preface_) {
    if (chunked && (teLines > 1 || !text::equalsIgnoringCase(te, "chunked")))
      return fail(ReadFailureKind::unsupportedTransferEncoding), false;
    // A 1.0 peer cannot mean chunked; a hop that thinks otherwise could see a
    // different message boundary, so the connection ends after this.
    if (teLines != 0 && !chunked) r.closeRequested = true;
    if (!clEqual_) return fail(ReadFailureKind::badRequest), false;
    if (!chunked && clLines && !text::parseDecimal(cl, length)) return fail(ReadFailureKind::badRequest), false;
  }

  r.header.adopt(std::move(records_));
  records_ = HeaderMap::Records();
  if (preface_) {
    r.contentLength = -1;
    r.closeRequested = true;
    bodyKind_ = BodyKind::none;
    return true;
  }
  if (chunked) {
    // Both framings at once (RFC 9112 section 6.1): chunked wins, and the
    // connection is closed after the reply.
    if (clLines) r.closeRequested = true;
    r.contentLength = -1;
    bodyKind_ = BodyKind::chunked;
  } else if (clLines) {
    r.contentLength = length;
    bodyKind_ = length ? BodyKind::length : BodyKind::none;
  } else {
    r.contentLength = 0;
    bodyKind_ = BodyKind::none;
  }
  return true;
}

}  // namespace sitebox::http
