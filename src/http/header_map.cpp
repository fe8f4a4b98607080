#include "http/header_map.h"

#include <array>
#include <cstring>

#include "platform/buffer_pool.h"
#include "text/ascii_case.h"
#include "text/control_bytes.h"

namespace sitebox::http {

namespace {

// Names are stored in their canonical form, which is the same for every
// spelling that differs only in case: a query matches ignoring case.
// Callers nearly always ask with the canonical spelling, so bytes are
// compared as they are first.
bool sameName(const char* stored, std::string_view name) {
  return std::memcmp(stored, name.data(), name.size()) == 0 ||
         text::equalsIgnoringCase(std::string_view(stored, name.size()), name);
}

// Bytes that cannot stay inside a record.
constexpr std::array<bool, 256> makeSeparatorTable() {
  std::array<bool, 256> t{};
  t['\n'] = t['\r'] = t['\0'] = true;
  return t;
}
constexpr auto kSeparator = makeSeparatorTable();

}  // namespace

HeaderMap::~HeaderMap() { platform::SpareStrings::give(records_); }

// Every lookup is one pass over the records with one memchr per record, and
// only a record of the queried name's length is compared: a hostile head of
// hundreds of thousands of fields costs a few such passes per request.
std::size_t HeaderMap::find(std::size_t pos, std::string_view name) const {
  const std::size_t n = name.size();
  const char* base = records_.data();
  const std::size_t size = records_.size();
  while (pos < size) {
    const std::size_t left = size - pos;
    if (left > n && base[pos + n] == '\0' && sameName(base + pos, name)) return pos;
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
  const std::size_t n = name.size();
  char* base = records_.data();
  const std::size_t size = records_.size();
  std::size_t out = pos;
  while (pos < size) {
    const auto* nl = static_cast<const char*>(std::memchr(base + pos, '\n', size - pos));
    const std::size_t end = static_cast<std::size_t>(nl - base) + 1;
    const bool drop = end - pos > n + 1 && base[pos + n] == '\0' && sameName(base + pos, name);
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
  // Growing the records would move text that views into them.
  if (isInside(value)) {
    const std::string copy(value);
    add(field, copy);
    return;
  }
  const std::string_view name = field.text();
  if (records_.capacity() < kInitialBytes) takeRoom();
  const std::size_t start = records_.size();
  records_.resize(start + name.size() + value.size() + 2);
  char* p = records_.data() + start;
  std::memcpy(p, name.data(), name.size());
  nameBits_ |= nameBit(name);
  p += name.size();
  *p++ = '\0';
  // Record separators cannot appear inside a record: CR, LF and NUL become
  // spaces, as a head would show CR and LF anyway.
  std::memcpy(p, value.data(), value.size());
  if (text::mayHoldControlByte(value, 0x0e))
    for (std::size_t i = 0; i < value.size(); ++i)
      if (kSeparator[static_cast<unsigned char>(p[i])]) p[i] = ' ';
  p[value.size()] = '\n';
}

void HeaderMap::takeRoom() {
  std::string room = platform::SpareStrings::take();
  room.reserve(kInitialBytes);
  room.append(records_);
  records_.swap(room);
}

void HeaderMap::setAll(const HeaderMap& fields) {
  if (!records_.empty()) fields.forEach([this](std::string_view name, std::string_view) { del(name); });
  if (records_.capacity() < kInitialBytes) takeRoom();
  records_.append(fields.records_);
  nameBits_ |= fields.nameBits_;
}

void HeaderMap::set(FieldName name, std::string_view value) {
  if (isInside(value)) {
    const std::string copy(value);
    set(name, copy);
    return;
  }
  del(name.text());
  add(name, value);
}

}  // namespace sitebox::http
