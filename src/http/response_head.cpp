#include "http/response_head.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <vector>

#include "http/http_date.h"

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

bool hasToken(std::string_view value, std::string_view token) {
  if (token.empty() || value.size() < token.size()) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  auto bound = [](char c) { return c == ' ' || c == '\t' || c == ','; };
  for (std::size_t i = 0; i + token.size() <= value.size(); ++i) {
    bool same = true;
    for (std::size_t k = 0; k < token.size() && same; ++k) same = lower(value[i + k]) == lower(token[k]);
    if (!same) continue;
    const std::size_t after = i + token.size();
    if ((i == 0 || bound(value[i - 1])) && (after == value.size() || bound(value[after]))) return true;
  }
  return false;
}

namespace {

void appendValue(std::string& out, std::string_view v) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!v.empty() && blank(v.front())) v.remove_prefix(1);
  while (!v.empty() && blank(v.back())) v.remove_suffix(1);
  const std::size_t start = out.size();
  out.append(v);
  for (std::size_t i = start; i < out.size(); ++i)
    if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
}

void appendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  appendValue(out, value);
  out.append("\r\n");
}

struct Line {
  std::string_view name, value;
};

// Stable: values of one name keep their order.
void sortLines(Line* lines, std::size_t n) {
  for (std::size_t i = 1; i < n; ++i) {
    const Line l = lines[i];
    std::size_t j = i;
    for (; j > 0 && l.name < lines[j - 1].name; --j) lines[j] = lines[j - 1];
    lines[j] = l;
  }
}

}  // namespace

void serializeHead(std::string& out, bool http11, int status, const HeaderMap& fields, const ExtraFields& extra) {
  out.append(http11 ? "HTTP/1.1 " : "HTTP/1.0 ");
  char code[12];
  out.append(code, static_cast<std::size_t>(std::to_chars(code, code + sizeof code, status).ptr - code));
  out.push_back(' ');
  out.append(reasonPhrase(status));
  out.append("\r\n");
  // A reply carries a handful of fields: sort them in place on the stack.
  // Only a handler that sets very many takes the general path.
  std::array<Line, 32> few;
  std::size_t n = 0;
  bool many = false;
  fields.forEach([&](std::string_view name, std::string_view value) {
    if (!isToken(name)) return;
    if (n < few.size()) few[n] = {name, value};
    ++n;
    if (n > few.size()) many = true;
  });
  if (!many) {
    sortLines(few.data(), n);
    for (std::size_t i = 0; i < n; ++i) appendField(out, few[i].name, few[i].value);
  } else {
    std::vector<Line> lines;
    lines.reserve(n);
    fields.forEach([&](std::string_view name, std::string_view value) {
      if (isToken(name)) lines.push_back({name, value});
    });
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.name < b.name; });
    for (const Line& l : lines) appendField(out, l.name, l.value);
  }
  if (!extra.date.empty()) appendField(out, "Date", extra.date);
  if (!extra.contentLength.empty()) appendField(out, "Content-Length", extra.contentLength);
  if (!extra.contentType.empty()) appendField(out, "Content-Type", extra.contentType);
  if (!extra.connection.empty()) appendField(out, "Connection", extra.connection);
  if (!extra.transferEncoding.empty()) appendField(out, "Transfer-Encoding", extra.transferEncoding);
  out.append("\r\n");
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
