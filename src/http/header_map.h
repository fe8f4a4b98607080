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

// A field name written in the code: a token in its canonical spelling,
// checked when compiled, so that a misspelt name fails to build rather than
// vanish from a head. It is the literal itself, so it never outlives its
// text. Names from outside the code reach a map only from the request
// reader, which writes them canonically.
class FieldName {
 public:
  template <std::size_t N>
  consteval FieldName(const char (&literal)[N]) : text_(literal, N - 1) {
    if (!isCanonicalToken(text_)) throw "a field name must be a token in canonical case, such as Content-Type";
  }

  constexpr std::string_view text() const { return text_; }

 private:
  std::string_view text_;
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
  // Sets each field of `fields`, as set does, values of one name in order.
  // A reply that begins with a constant set of fields (an error page's) gets
  // them as one copy of their records: some 400 instructions fewer than two
  // sets, for every 404.
  void setAll(const HeaderMap& fields);
  void del(std::string_view name) {
    if (mayHold(name)) delStored(name);
  }
  bool has(std::string_view name) const { return mayHold(name) && find(0, name) != std::string::npos; }

  bool empty() const { return records_.empty(); }
  // The room the fields take.
  std::size_t bytesHeld() const { return records_.capacity(); }

  // Every (name, value) pair in insertion order.
  template <typename F>
  void forEach(F&& f) const {
    std::size_t pos = 0;
    std::string_view name, value;
    while (next(pos, name, value)) f(name, value);
  }

  // Fields being written by the request reader, as records, for a map to
  // take whole: names are tokens in their canonical spelling, values hold
  // no control byte but tab. Each name is noted once its record is written.
  struct Records {
    std::string text;
    std::uint64_t names = 0;
    void noted(std::string_view name) { names |= nameBit(name); }
  };
  void adopt(Records records) {
    records_ = std::move(records.text);
    nameBits_ = records.names;
  }

 private:
  // A reply's fields fit in this much, so building them grows the records once.
  static constexpr std::size_t kInitialBytes = 256;
  // A bit for the length and first letter of a name, either case. Most
  // names asked for are not there, and the bits of the names present say so
  // before any search: a reply asks for a dozen names, and the bits save
  // about 800 to 1,150 user instructions of 8,000 to 10,600 a reply.
  static std::uint64_t nameBit(std::string_view name) {
    const unsigned first = name.empty() ? 0 : static_cast<unsigned char>(name[0]) | 0x20;
    return std::uint64_t{1} << ((name.size() + first) & 63);
  }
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
  // Gives the records their first room from the thread's spare strings.
  void takeRoom();
  // Offset of the first record at or after `pos` whose name is `name` in
  // its stored form, or npos. Callers ask mayHold first.
  std::size_t find(std::size_t pos, std::string_view name) const;
  std::string records_;
  // The bits of the names that may be present: it may hold more than
  // needed (removal leaves them), never fewer.
  std::uint64_t nameBits_ = 0;
};

}  // namespace sitebox::http
