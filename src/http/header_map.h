// Header fields by canonical name, each with an ordered list of values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "text/token.h"

namespace sitebox::http {

// Writes the canonical form of `name` to `out`, which has room for
// name.size() bytes (it may be where `name` is), and tells whether `name` is
// a token; for a name that is not, what was written is to be discarded.
bool writeCanonicalName(char* out, std::string_view name);

// True when `name` is a token spelled canonically: a letter that begins the
// name or follows '-' is upper case, every other letter lower case.
constexpr bool isCanonicalToken(std::string_view name) {
  bool up = true;
  for (const char c : name) {
    if (!text::isTokenChar(c)) return false;
    if (up ? (c >= 'a' && c <= 'z') : (c >= 'A' && c <= 'Z')) return false;
    up = c == '-';
  }
  return !name.empty();
}

// A field name as a map is given it. A name written in the code is checked
// when it is compiled, and one spelled canonically is then stored as it is;
// any other is checked and canonicalised each time it is stored.
class FieldName {
 public:
  template <std::size_t N>
  consteval FieldName(const char (&literal)[N]) : text_(literal, N - 1), checked_(isCanonicalToken(text_)) {}
  FieldName(std::string_view text) : text_(text) {}
  FieldName(const std::string& text) : text_(text) {}

  constexpr std::string_view text() const { return text_; }
  constexpr bool checked() const { return checked_; }

 private:
  std::string_view text_;
  bool checked_ = false;
};

// All fields live in one string as records "name\0value\n", in the order they
// were added. A parsed request head thus costs little more than its own bytes,
// however many fields it carries, and lookups are short scans (a request has a
// handful of fields). Views returned by get/lookup stay valid until the map
// is next changed.
class HeaderMap {
 public:
  HeaderMap() = default;
  HeaderMap(const HeaderMap&) = default;
  HeaderMap(HeaderMap&&) = default;
  HeaderMap& operator=(const HeaderMap&) = default;
  HeaderMap& operator=(HeaderMap&&) = default;
  ~HeaderMap();

  // First value, or empty text.
  std::string_view get(std::string_view name) const { return lookup(name).value_or(std::string_view()); }
  // The first value, or nothing when no field has that name.
  std::optional<std::string_view> lookup(std::string_view name) const {
    if (!mayHold(name)) return std::nullopt;
    return lookupStored(name);
  }
  void set(FieldName name, std::string_view value);
  void add(FieldName name, std::string_view value);
  void del(std::string_view name) {
    if (mayHold(name)) delStored(name);
  }
  bool has(std::string_view name) const { return mayHold(name) && find(0, name) != std::string::npos; }

  bool empty() const { return records_.empty(); }
  // False once a name that is not a token may be among the fields (the head
  // writer then checks each name).
  bool allNamesAreTokens() const { return allTokens_; }
  // True when no value can hold CR or LF (only records taken whole from
  // elsewhere may).
  bool valuesAreClean() const { return cleanValues_; }

  // Every (name, value) pair in insertion order.
  template <typename F>
  void forEach(F&& f) const {
    std::size_t pos = 0;
    std::string_view name, value;
    while (next(pos, name, value)) f(name, value);
  }

  // For the request reader: takes a buffer already holding records, with
  // the nameBit of each of their names.
  void adoptRecords(std::string records, std::uint64_t nameBits) {
    records_ = std::move(records);
    allTokens_ = false;
    cleanValues_ = false;
    nameBits_ = nameBits;
  }
  static std::uint64_t nameBit(std::string_view name) {
    const unsigned first = name.empty() ? 0 : static_cast<unsigned char>(name[0]) | 0x20;
    return std::uint64_t{1} << ((name.size() + first) & 63);
  }

 private:
  // A reply's fields fit in this much, so building them grows the records once.
  static constexpr std::size_t kInitialBytes = 256;
  // Most names asked for are not there: the name bits tell so here, before
  // any call.
  bool mayHold(std::string_view name) const { return (nameBits_ & nameBit(name)) != 0; }
  std::optional<std::string_view> lookupStored(std::string_view name) const;
  void delStored(std::string_view name);
  // The record at `pos`, and `pos` moved past it. Every record is whole
  // ("name\0value\n"), so the two searches always find their byte.
  bool next(std::size_t& pos, std::string_view& name, std::string_view& value) const {
    const std::size_t size = records_.size();
    if (pos >= size) return false;
    const char* base = records_.data();
    const char* start = base + pos;
    const auto* nul = static_cast<const char*>(std::memchr(start, '\0', size - pos));
    const auto* nl = static_cast<const char*>(std::memchr(nul + 1, '\n', static_cast<std::size_t>(base + size - nul - 1)));
    name = std::string_view(start, static_cast<std::size_t>(nul - start));
    value = std::string_view(nul + 1, static_cast<std::size_t>(nl - nul - 1));
    pos = static_cast<std::size_t>(nl - base) + 1;
    return true;
  }
  bool isInside(std::string_view text) const;
  // Offset of the first record at or after `pos` whose name is `name` in
  // its stored form, or npos. Callers ask mayHold first.
  std::size_t find(std::size_t pos, std::string_view name) const;
  std::string records_;
  // A bit for each (length, first letter) of the names that may be present,
  // so that most lookups of a name that is not there end at once. It may
  // hold more bits than needed (removal leaves them), never fewer.
  std::uint64_t nameBits_ = 0;
  bool allTokens_ = true;
  bool cleanValues_ = true;
};

}  // namespace sitebox::http
