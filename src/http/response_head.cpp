#include "http/response_head.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <vector>

#include "http/http_date.h"
#include "text/token.h"
#include "text/trim.h"

namespace sitebox::http {

std::string_view reasonPhrase(int code) {
  switch (code) {
    case 100: return "Continue";
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 412: return "Precondition Failed";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

namespace {

struct Line {
  std::string_view name, value;  // value trimmed
};

// Names are never empty here; most differ in their first byte.
bool before(std::string_view a, std::string_view b) {
  if (a[0] != b[0]) return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  return a < b;
}

// Stable: values of one name keep their order.
void sortLines(Line* lines, std::size_t n) {
  for (std::size_t i = 1; i < n; ++i) {
    const Line l = lines[i];
    std::size_t j = i;
    for (; j > 0 && before(l.name, lines[j - 1].name); --j) lines[j] = lines[j - 1];
    lines[j] = l;
  }
}

// Writes the head into room measured beforehand: one resize, then copies.
class HeadWriter {
 public:
  void measure(std::string_view text) { size_ += text.size(); }
  void measureField(std::string_view name, std::string_view value) { size_ += name.size() + value.size() + 4; }
  void start(std::string& out) {
    const std::size_t at = out.size();
    out.resize(at + size_);
    p_ = out.data() + at;
  }
  void put(std::string_view text) {
    std::memcpy(p_, text.data(), text.size());
    p_ += text.size();
  }
  void putField(std::string_view name, std::string_view value) {
    put(name);
    put(": ");
    put(value);
    put("\r\n");
  }

 private:
  std::size_t size_ = 0;
  char* p_ = nullptr;
};

template <typename F>
void forEachExtra(const ExtraFields& extra, F&& f) {
  if (!extra.date.empty()) f("Date", extra.date);
  if (!extra.contentLength.empty()) f("Content-Length", extra.contentLength);
  if (!extra.connection.empty()) f("Connection", extra.connection);
  if (!extra.transferEncoding.empty()) f("Transfer-Encoding", extra.transferEncoding);
}

}  // namespace

void serializeHead(std::string& out, bool http11, int status, const HeaderMap& fields, const ExtraFields& extra) {
  char codeText[12];
  const std::string_view code(
      codeText, static_cast<std::size_t>(std::to_chars(codeText, codeText + sizeof codeText, status).ptr - codeText));
  const std::string_view version = http11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  const std::string_view reason = reasonPhrase(status);
  // A reply carries a handful of fields: sort them in place on the stack.
  // Only a handler that sets very many takes the general path.
  // Left unset: only the first n slots are ever read, and clearing all of
  // them cost more than the rest of the sort.
  union Slots {
    Slots() {}
    std::array<Line, 32> line;
  } slots;
  std::array<Line, 32>& few = slots.line;
  std::vector<Line> many;
  std::size_t n = 0;
  // A map holds token names only, and values with no CR or LF in them.
  fields.forEach([&](std::string_view name, std::string_view value) {
    const Line l{name, text::trim(value, text::kBlanksAndLineEnds)};
    if (n < few.size()) {
      few[n] = l;
    } else {
      if (n == few.size()) many.assign(few.begin(), few.end());
      many.push_back(l);
    }
    ++n;
  });
  Line* lines = few.data();
  if (n > few.size()) {
    std::stable_sort(many.begin(), many.end(), [](const Line& a, const Line& b) { return a.name < b.name; });
    lines = many.data();
  } else {
    sortLines(few.data(), n);
  }
  // The same walk twice: first to measure, then to write.
  auto walk = [&](auto&& piece, auto&& field) {
    piece(version);
    piece(code);
    piece(" ");
    piece(reason);
    piece("\r\n");
    for (std::size_t i = 0; i < n; ++i) field(lines[i].name, lines[i].value);
    forEachExtra(extra, [&](std::string_view name, std::string_view value) { field(name, value); });
    piece("\r\n");
  };
  HeadWriter w;
  walk([&](std::string_view t) { w.measure(t); },
       [&](std::string_view k, std::string_view v) { w.measureField(k, v); });
  w.start(out);
  walk([&](std::string_view t) { w.put(t); },
       [&](std::string_view k, std::string_view v) { w.putField(k, v); });
}

std::string_view currentHttpDate() {
  thread_local std::int64_t cachedSecond = -1;
  thread_local std::string cached;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  if (now != cachedSecond) {
    cached = formatHttpDate(now);
    cachedSecond = now;
  }
  return cached;
}

}  // namespace sitebox::http
