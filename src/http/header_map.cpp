#include "http/header_map.h"

#include <array>
#include <cstring>

namespace sitebox::http {

namespace {

constexpr std::array<bool, 256> makeTokenTable() {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr auto kToken = makeTokenTable();

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// The stored form of a queried name. Names of a few dozen bytes (every name
// a handler or the router asks for) are folded into a stack buffer, so a
// lookup allocates nothing.
class StoredName {
 public:
  explicit StoredName(std::string_view query) {
    if (query.size() > sizeof small_ || !isToken(query)) {
      if (isToken(query)) {
        big_ = canonicalFieldName(query);
        view_ = big_;
      } else {
        view_ = query;
      }
      return;
    }
    bool up = true;
    for (std::size_t i = 0; i < query.size(); ++i) {
      small_[i] = up ? upper(query[i]) : lower(query[i]);
      up = query[i] == '-';
    }
    view_ = std::string_view(small_, query.size());
  }
  std::string_view view() const { return view_; }

 private:
  char small_[48];
  std::string big_;
  std::string_view view_;
};

}  // namespace

bool isTokenChar(unsigned char c) { return kToken[c]; }

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!kToken[static_cast<unsigned char>(c)]) return false;
  return true;
}

std::string canonicalFieldName(std::string_view name) {
  std::string out(name);
  if (!isToken(name)) return out;
  bool up = true;
  for (char& c : out) {
    const bool dash = c == '-';
    c = up ? upper(c) : lower(c);
    up = dash;
  }
  return out;
}

bool HeaderMap::next(std::size_t& pos, std::string_view& name, std::string_view& value) const {
  if (pos >= records_.size()) return false;
  const std::size_t nul = records_.find('\0', pos);
  const std::size_t nl = records_.find('\n', nul);
  name = std::string_view(records_).substr(pos, nul - pos);
  value = std::string_view(records_).substr(nul + 1, nl - nul - 1);
  pos = nl + 1;
  return true;
}

// Every lookup is one pass over the records with one memchr per record, and
// the queried name is folded once, not once per record: a hostile head of
// hundreds of thousands of fields costs a few such passes per request.
std::size_t HeaderMap::find(std::size_t pos, std::string_view stored) const {
  const char* base = records_.data();
  const std::size_t size = records_.size();
  while (pos < size) {
    const std::size_t left = size - pos;
    if (left > stored.size() && base[pos + stored.size()] == '\0' &&
        std::memcmp(base + pos, stored.data(), stored.size()) == 0)
      return pos;
    const void* nl = std::memchr(base + pos, '\n', left);
    if (nl == nullptr) break;
    pos = static_cast<std::size_t>(static_cast<const char*>(nl) - base) + 1;
  }
  return std::string::npos;
}

std::string_view HeaderMap::get(std::string_view name) const {
  const StoredName stored(name);
  const std::size_t at = find(0, stored.view());
  if (at == std::string::npos) return {};
  std::size_t pos = at;
  std::string_view n, v;
  next(pos, n, v);
  return v;
}

std::vector<std::string_view> HeaderMap::values(std::string_view name) const {
  const StoredName stored(name);
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  std::string_view n, v;
  while ((pos = find(pos, stored.view())) != std::string::npos && next(pos, n, v)) out.push_back(v);
  return out;
}

bool HeaderMap::has(std::string_view name) const {
  const StoredName stored(name);
  return find(0, stored.view()) != std::string::npos;
}

void HeaderMap::del(std::string_view name) {
  const StoredName stored(name);
  std::size_t pos = find(0, stored.view());
  if (pos == std::string::npos) return;
  std::size_t out = pos;
  std::string_view n, v;
  while (true) {
    const std::size_t start = pos;
    if (!next(pos, n, v)) break;
    if (n == stored.view()) continue;
    if (out != start) std::memmove(records_.data() + out, records_.data() + start, pos - start);
    out += pos - start;
  }
  records_.resize(out);
}

bool HeaderMap::isInside(std::string_view text) const {
  const char* base = records_.data();
  return !text.empty() && text.data() >= base && text.data() < base + records_.size();
}

void HeaderMap::add(std::string_view name, std::string_view value) {
  // Growing the records would move text that views into them.
  if (isInside(name) || isInside(value)) {
    const std::string n(name), v(value);
    add(n, v);
    return;
  }
  if (records_.capacity() < kInitialBytes) records_.reserve(kInitialBytes);
  const std::size_t start = records_.size();
  records_.append(name);
  records_.push_back('\0');
  records_.append(value);
  records_.push_back('\n');
  // Record separators cannot appear inside a record: CR, LF and NUL become
  // spaces (the head writer would write CR and LF as spaces anyway).
  char* p = records_.data() + start;
  const bool token = isToken(name);
  bool up = true;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char& c = p[i];
    if (token) {
      const bool dash = c == '-';
      c = up ? upper(c) : lower(c);
      up = dash;
    } else if (c == '\n' || c == '\r' || c == '\0') {
      c = ' ';
    }
  }
  char* v = p + name.size() + 1;
  for (std::size_t i = 0; i < value.size(); ++i)
    if (v[i] == '\n' || v[i] == '\r' || v[i] == '\0') v[i] = ' ';
}

void HeaderMap::set(std::string_view name, std::string_view value) {
  if (isInside(name) || isInside(value)) {
    const std::string n(name), v(value);
    set(n, v);
    return;
  }
  del(name);
  add(name, value);
}

void HeaderMap::addStored(std::string_view storedName, std::string_view value) {
  records_.append(storedName);
  records_.push_back('\0');
  records_.append(value);
  records_.push_back('\n');
}

}  // namespace sitebox::http
