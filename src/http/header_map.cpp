#include "http/header_map.h"

#include <array>
#include <cstring>

#include "platform/buffer_pool.h"
#include "text/ascii_case.h"
#include "text/control_bytes.h"

namespace sitebox::http {

namespace {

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

// A token name is stored in its canonical form, which is the same for every
// spelling that differs only in case: such a query matches ignoring case. A
// name that is not a token is stored as given and matches only itself (no
// token spelling can equal it ignoring case). Callers nearly always ask with
// the canonical spelling, so bytes are compared as they are first, and the
// query is examined only when that fails.
struct Query {
  explicit Query(std::string_view n) : name(n) {}
  bool matches(const char* stored) const {
    if (std::memcmp(stored, name.data(), name.size()) == 0) return true;
    if (fold < 0) fold = text::isToken(name) ? 1 : 0;
    return fold == 1 && text::equalsIgnoringCase(std::string_view(stored, name.size()), name);
  }
  bool matches(std::string_view stored) const { return stored.size() == name.size() && matches(stored.data()); }
  std::string_view name;
  mutable int fold = -1;  // unknown until needed
};

// Bytes that cannot stay inside a record.
constexpr std::array<bool, 256> makeSeparatorTable() {
  std::array<bool, 256> t{};
  t['\n'] = t['\r'] = t['\0'] = true;
  return t;
}
constexpr auto kSeparator = makeSeparatorTable();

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
// than writing it byte by byte.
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

}  // namespace

bool writeCanonicalName(char* out, std::string_view name) { return writeIfToken(out, name); }

HeaderMap::~HeaderMap() { platform::SpareStrings::give(records_); }

// Every lookup is one pass over the records with one memchr per record, and
// only a record of the queried name's length is compared: a hostile head of
// hundreds of thousands of fields costs a few such passes per request.
std::size_t HeaderMap::find(std::size_t pos, std::string_view name) const {
  const Query query(name);
  const std::size_t n = name.size();
  const char* base = records_.data();
  const std::size_t size = records_.size();
  while (pos < size) {
    const std::size_t left = size - pos;
    if (left > n && base[pos + n] == '\0' && query.matches(base + pos)) return pos;
    const void* nl = std::memchr(base + pos, '\n', left);
    if (nl == nullptr) break;
    pos = static_cast<std::size_t>(static_cast<const char*>(nl) - base) + 1;
  }
  return std::string::npos;
}

std::optional<std::string_view> HeaderMap::lookupStored(std::string_view name) const {
  std::size_t pos = find(0, name);
  if (pos == std::string::npos) return std::nullopt;
  // The name is known; only the value's end is to be found.
  pos += name.size() + 1;
  const auto* nl = static_cast<const char*>(std::memchr(records_.data() + pos, '\n', records_.size() - pos));
  return std::string_view(records_.data() + pos, static_cast<std::size_t>(nl - records_.data()) - pos);
}

void HeaderMap::delStored(std::string_view name) {
  std::size_t pos = find(0, name);
  if (pos == std::string::npos) return;
  // Records from the first match on are kept or dropped one by one, with
  // the same name test as find's.
  const Query query(name);
  const std::size_t n = name.size();
  char* base = records_.data();
  const std::size_t size = records_.size();
  std::size_t out = pos;
  while (pos < size) {
    const auto* nl = static_cast<const char*>(std::memchr(base + pos, '\n', size - pos));
    const std::size_t end = static_cast<std::size_t>(nl - base) + 1;
    const bool drop = end - pos > n + 1 && base[pos + n] == '\0' && query.matches(base + pos);
    if (!drop) {
      if (out != pos) std::memmove(base + out, base + pos, end - pos);
      out += end - pos;
    }
    pos = end;
  }
  records_.resize(out);
}

bool HeaderMap::isInside(std::string_view text) const {
  const char* base = records_.data();
  return !text.empty() && text.data() >= base && text.data() < base + records_.size();
}

void HeaderMap::add(FieldName field, std::string_view value) {
  const std::string_view name = field.text();
  // Growing the records would move text that views into them.
  if (isInside(name) || isInside(value)) {
    const std::string n(name), v(value);
    add(n, v);
    return;
  }
  if (records_.capacity() < kInitialBytes) {
    std::string room = platform::SpareStrings::take();
    room.reserve(kInitialBytes);
    room.append(records_);
    records_.swap(room);
  }
  const std::size_t start = records_.size();
  records_.resize(start + name.size() + value.size() + 2);
  char* p = records_.data() + start;
  if (field.checked()) {
    std::memcpy(p, name.data(), name.size());
  } else if (!writeIfToken(p, name)) {
    allTokens_ = false;
    for (std::size_t i = 0; i < name.size(); ++i) p[i] = kSeparator[static_cast<unsigned char>(name[i])] ? ' ' : name[i];
  }
  nameBits_ |= nameBit(std::string_view(p, name.size()));
  p += name.size();
  *p++ = '\0';
  // Record separators cannot appear inside a record: CR, LF and NUL become
  // spaces (the head writer would write CR and LF as spaces anyway).
  std::memcpy(p, value.data(), value.size());
  if (text::mayHoldControlByte(value, 0x0e))
    for (std::size_t i = 0; i < value.size(); ++i)
      if (kSeparator[static_cast<unsigned char>(p[i])]) p[i] = ' ';
  p[value.size()] = '\n';
}

void HeaderMap::set(FieldName name, std::string_view value) {
  if (isInside(name.text()) || isInside(value)) {
    const std::string n(name.text()), v(value);
    set(n, v);
    return;
  }
  del(name.text());
  add(name, value);
}

}  // namespace sitebox::http
