#include "site/content_types.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include "platform/content_type_source.h"
#include "site/unicode_lower.h"
#include "text/ascii_case.h"
#include "text/byte_set.h"
#include "text/decimal.h"
#include "text/percent_decode.h"
#include "text/percent_encode.h"
#include "text/token.h"
#include "text/trim.h"

namespace sitebox::site {
namespace {

// White space of a media type: blanks, line ends, form feed and vertical tab.
constexpr std::string_view kWhitespace = " \t\r\n\f\v";
constexpr bool isWhitespace(char c) { return text::isAnyOf(c, kWhitespace); }

// RFC 2231 section 7: the bytes an extended value keeps as they are, which
// are those of a token (RFC 2045 section 5.1: printable ASCII less space and
// tspecials) less "*", "'" and "%".
constexpr auto kKeptInExtendedValue = text::without(text::byteRange(0x21, 0x7E), "()<>@,;:\\\"/[]?=*'%");

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = text::asciiLower(c);
  return out;
}

std::string_view trimLeft(std::string_view text) { return text::trimFront(text, kWhitespace); }

std::string_view trim(std::string_view text) { return text::trim(text, kWhitespace); }

std::string_view consumeToken(std::string_view& rest) {
  std::size_t n = 0;
  while (n < rest.size() && text::isTokenChar(rest[n])) ++n;
  std::string_view token = rest.substr(0, n);
  rest.remove_prefix(n);
  return token;
}

// A token or an RFC 2045 quoted-string (a backslash quotes the next byte).
bool consumeValue(std::string_view& rest, std::string& value) {
  if (rest.empty() || rest.front() != '"') {
    std::string_view token = consumeToken(rest);
    if (token.empty()) return false;
    value.assign(token);
    return true;
  }
  value.clear();
  for (std::size_t i = 1; i < rest.size(); ++i) {
    if (rest[i] == '"') {
      rest.remove_prefix(i + 1);
      return true;
    }
    if (rest[i] == '\\') {
      if (++i == rest.size()) return false;
    }
    value += rest[i];
  }
  return false;  // no closing quote
}

enum class Decoded { ok, malformed, unsupportedCharset };

// RFC 2231 section 4: charset'language'percent-encoded-bytes. Only charsets
// whose bytes are already UTF-8 can be carried into a UTF-8 value.
Decoded decodeExtendedValue(std::string_view text, std::string& out) {
  const std::size_t q1 = text.find('\'');
  if (q1 == std::string_view::npos) return Decoded::malformed;
  const std::size_t q2 = text.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return Decoded::malformed;
  const std::string charset = asciiLower(text.substr(0, q1));
  std::string bytes;
  if (!text::percentDecode(text.substr(q2 + 1), bytes)) return Decoded::malformed;
  if (!charset.empty() && charset != "utf-8" && charset != "us-ascii") return Decoded::unsupportedCharset;
  out += bytes;
  return Decoded::ok;
}

// Section number of an RFC 2231 continuation ("0", "1", ... without leading
// zeros), or -1.
int sectionNumber(std::string_view digits) {
  std::int64_t n = 0;
  if (digits.size() > 4 || (digits.size() > 1 && digits.front() == '0') || !text::parseDecimal(digits, n)) return -1;
  return static_cast<int>(n);
}

bool needsExtendedForm(std::string_view value) {
  return std::any_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b > 0x7E;
  });
}

constexpr std::size_t kAsciiKeyBuffer = 64;

// How strictly a browser checks the type of a built-in extension's files.
// Stylesheets, module scripts, WebAssembly, pages and images are refused or
// shown as text under a type other than their own, and registries carry
// wrong rows left behind by other programs (".css" as "application/x-css"),
// so a system row replaces a built-in one only with a type of the same family:
enum class TypeFamily {
  sameType,    // the same media type, parameters aside
  javaScript,  // any JavaScript MIME type (WHATWG MIME Sniffing, section 4.6)
  xml,         // any XML MIME type: text/xml, application/xml, */*+xml
  json,        // any JSON MIME type: application/json, text/json, */*+json
};

struct BuiltInRow {
  std::string_view extension;
  std::string_view type;
  TypeFamily family;
};

constexpr BuiltInRow kBuiltInRows[] = {
    {".avif", "image/avif", TypeFamily::sameType},
    {".css", "text/css; charset=utf-8", TypeFamily::sameType},
    {".gif", "image/gif", TypeFamily::sameType},
    {".htm", "text/html; charset=utf-8", TypeFamily::sameType},
    {".html", "text/html; charset=utf-8", TypeFamily::sameType},
    {".jpeg", "image/jpeg", TypeFamily::sameType},
    {".jpg", "image/jpeg", TypeFamily::sameType},
    {".js", "text/javascript; charset=utf-8", TypeFamily::javaScript},
    {".json", "application/json", TypeFamily::json},
    {".mjs", "text/javascript; charset=utf-8", TypeFamily::javaScript},
    {".pdf", "application/pdf", TypeFamily::sameType},
    {".png", "image/png", TypeFamily::sameType},
    {".svg", "image/svg+xml", TypeFamily::sameType},
    {".wasm", "application/wasm", TypeFamily::sameType},
    {".webp", "image/webp", TypeFamily::sameType},
    {".xml", "text/xml; charset=utf-8", TypeFamily::xml},
};

// The subtype of a lower-case "type/subtype", or empty.
std::string_view subtypeOf(std::string_view essence) {
  const std::size_t slash = essence.find('/');
  return slash == std::string_view::npos ? std::string_view() : essence.substr(slash + 1);
}

bool isJavaScriptType(std::string_view essence) {
  static constexpr std::string_view kTypes[] = {
      "application/ecmascript", "application/javascript", "application/x-ecmascript",
      "application/x-javascript", "text/ecmascript", "text/javascript", "text/javascript1.0",
      "text/javascript1.1", "text/javascript1.2", "text/javascript1.3", "text/javascript1.4",
      "text/javascript1.5", "text/jscript", "text/livescript", "text/x-ecmascript", "text/x-javascript",
  };
  return std::find(std::begin(kTypes), std::end(kTypes), essence) != std::end(kTypes);
}

// `essence` is the system row's type, lower-case and without parameters.
bool sameFamily(const BuiltInRow& row, std::string_view essence) {
  switch (row.family) {
    case TypeFamily::sameType:
      return essence == row.type.substr(0, row.type.find(';'));
    case TypeFamily::javaScript:
      return isJavaScriptType(essence);
    case TypeFamily::xml:
      return essence == "text/xml" || essence == "application/xml" || subtypeOf(essence).ends_with("+xml");
    case TypeFamily::json:
      return essence == "application/json" || essence == "text/json" || subtypeOf(essence).ends_with("+json");
  }
  return false;
}

}  // namespace

bool splitMediaType(std::string_view text, MediaType& out) {
  const std::size_t semicolon = text.find(';');
  const std::string_view typePart = trim(text.substr(0, semicolon));
  std::string_view rest = semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon);

  // type, or type "/" subtype
  std::string_view scan = typePart;
  if (consumeToken(scan).empty()) return false;
  if (!scan.empty()) {
    if (scan.front() != '/') return false;
    scan.remove_prefix(1);
    if (consumeToken(scan).empty() || !scan.empty()) return false;
  }
  // Most types carry no parameters (a system table holds thousands).
  if (trimLeft(rest).empty()) {
    out.type = asciiLower(typePart);
    out.parameters.clear();
    return true;
  }

  // Parameters as written, by lower-case name; a name given twice must carry
  // the same value both times.
  std::map<std::string, std::string> raw;
  for (;;) {
    rest = trimLeft(rest);
    if (rest.empty()) break;
    if (rest.front() != ';') return false;
    rest = trimLeft(rest.substr(1));
    if (rest.empty()) break;  // a trailing ";" is tolerated
    std::string name = asciiLower(consumeToken(rest));
    if (name.empty() || rest.empty() || rest.front() != '=') return false;
    rest.remove_prefix(1);
    std::string value;
    if (!consumeValue(rest, value)) return false;
    if (!rest.empty() && rest.front() != ';' && !isWhitespace(rest.front())) return false;
    auto [it, inserted] = raw.try_emplace(std::move(name), value);
    if (!inserted && it->second != value) return false;
  }

  // RFC 2231 sections 3 and 4: name* carries an extended value; name*0,
  // name*1, ... (each optionally with a trailing "*") are pieces of one value.
  struct Piece {
    std::string_view value;
    bool extended;
  };
  std::map<std::string, std::map<int, Piece>> continued;
  std::map<std::string, std::vector<std::string>> candidates;  // by parameter name
  for (const auto& [name, value] : raw) {
    const std::size_t star = name.find('*');
    if (star == std::string::npos) {
      candidates[name].push_back(value);
      continue;
    }
    const std::string base = name.substr(0, star);
    std::string_view after = std::string_view(name).substr(star + 1);
    if (after.empty()) {
      if (base.empty()) {
        candidates[name].push_back(value);  // a bare "*" names nothing to extend
        continue;
      }
      std::string decoded;
      switch (decodeExtendedValue(value, decoded)) {
        case Decoded::ok: candidates[base].push_back(std::move(decoded)); break;
        case Decoded::malformed: return false;
        case Decoded::unsupportedCharset: break;  // unusable here: left out
      }
      continue;
    }
    const bool extended = after.back() == '*';
    if (extended) after.remove_suffix(1);
    const int section = sectionNumber(after);
    if (section < 0 || base.empty()) {
      candidates[name].push_back(value);  // an ordinary token that happens to hold "*"
      continue;
    }
    continued[base][section] = Piece{value, extended};
  }
  for (const auto& [base, pieces] : continued) {
    std::string joined;
    bool usable = true;
    // Sections are read from 0 up to the first gap.
    for (int n = 0;; ++n) {
      auto piece = pieces.find(n);
      if (piece == pieces.end()) break;
      if (!piece->second.extended) {
        joined += piece->second.value;
        continue;
      }
      if (n == 0) {
        const Decoded d = decodeExtendedValue(piece->second.value, joined);
        if (d == Decoded::malformed) return false;
        if (d == Decoded::unsupportedCharset) usable = false;
      } else if (!text::percentDecode(piece->second.value, joined)) {
        return false;
      }
    }
    if (pieces.count(0) == 0) continue;
    if (usable) candidates[base].push_back(std::move(joined));
  }

  MediaType result;
  result.type = asciiLower(typePart);
  for (auto& [name, values] : candidates) {
    // The plain, extended and continued forms of one name are one parameter.
    for (const std::string& v : values) {
      if (v != values.front()) return false;
    }
    result.parameters.emplace(name, std::move(values.front()));
  }
  out = std::move(result);
  return true;
}

std::string canonicalMediaType(std::string_view type, const std::map<std::string, std::string>& parameters) {
  std::string out = asciiLower(type);
  for (const auto& [name, value] : parameters) {
    out += "; ";
    out += asciiLower(name);
    if (text::isToken(value)) {
      out += '=';
      out += value;
    } else if (needsExtendedForm(value)) {
      out += "*=utf-8''";
      text::appendPercentEncoded(out, value, kKeptInExtendedValue, text::HexCase::upper);
    } else {
      out += "=\"";
      for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      out += '"';
    }
  }
  return out;
}

void ExtensionTypeTable::storeBuiltInRows() {
  // Built-in extensions are written in lower case.
  for (const BuiltInRow& row : kBuiltInRows) store(row.extension, row.extension, row.type);
}

void ExtensionTypeTable::storeSystemRow(std::string_view extension, std::string_view text) {
  if (extension.size() < 2 || extension.front() != '.') return;
  // A built-in extension keeps its row unless the system's type is one a
  // browser treats the same way (see TypeFamily): a wrong type there does
  // not just look odd, the browser refuses the file.
  const std::string lower = unicodeLower(extension);
  const auto builtIn = std::find_if(std::begin(kBuiltInRows), std::end(kBuiltInRows),
                                    [&lower](const BuiltInRow& row) { return row.extension == lower; });
  if (builtIn != std::end(kBuiltInRows)) {
    MediaType parsed;
    if (!splitMediaType(text, parsed) || !sameFamily(*builtIn, parsed.type)) return;
  }
  storeRow(extension, lower, text);
}

bool ExtensionTypeTable::storeRegistryRow(std::string_view extension, std::string_view text) {
  return storeRow(extension, unicodeLower(extension), text);
}

bool ExtensionTypeTable::storeRow(std::string_view extension, std::string_view lowerKey, std::string_view text) {
  MediaType parsed;
  if (!splitMediaType(text, parsed)) return false;
  if (text.starts_with("text/")) {
    auto charset = parsed.parameters.find("charset");
    if (charset == parsed.parameters.end() || charset->second.empty()) {
      parsed.parameters["charset"] = "utf-8";
      store(extension, lowerKey, canonicalMediaType(parsed.type, parsed.parameters));
      return true;
    }
  }
  store(extension, lowerKey, text);
  return true;
}

void ExtensionTypeTable::store(std::string_view extension, std::string_view lowerKey, std::string_view type) {
  assert(lowerKey == unicodeLower(extension));
  Row row;
  row.extension = keep(extension);
  row.lowerKey = lowerKey == extension ? row.extension : keep(lowerKey);
  // The rows of one system line come one after the other with one type.
  row.type = !rows_.empty() && text(rows_.back().type) == type ? rows_.back().type : keep(type);
  longestLowerKey_ = std::max(longestLowerKey_, lowerKey.size());
  rows_.push_back(row);
  if (rows_.size() * 2 > index_.size()) {
    reindex(std::max<std::size_t>(64, index_.size() * 2));
  } else {
    link(static_cast<std::uint32_t>(rows_.size() - 1));
  }
}

void ExtensionTypeTable::link(std::uint32_t row) {
  std::uint32_t& last = index_[slotOf(text(rows_[row].lowerKey))];
  rows_[row].previous = last;
  last = row;
}

ExtensionTypeTable::Piece ExtensionTypeTable::keep(std::string_view bytes) {
  // Offsets are 32-bit; far beyond any system's table, but refused loudly.
  if (bytes.size() > kNone - text_.size()) throw std::length_error("the content-type table is full");
  const Piece piece{static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(bytes.size())};
  text_.append(bytes);
  return piece;
}

std::size_t ExtensionTypeTable::slotOf(std::string_view lowerKey) const {
  const std::size_t mask = index_.size() - 1;
  std::size_t slot = std::hash<std::string_view>{}(lowerKey) & mask;
  while (index_[slot] != kNone && text(rows_[index_[slot]].lowerKey) != lowerKey) slot = (slot + 1) & mask;
  return slot;
}

void ExtensionTypeTable::reindex(std::size_t slots) {
  index_.assign(slots, kNone);
  for (std::uint32_t i = 0; i < rows_.size(); ++i) link(i);
}

std::string_view ExtensionTypeTable::lookup(std::string_view extension) const {
  const bool ascii = std::all_of(extension.begin(), extension.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (index_.empty() || (ascii && extension.size() > longestLowerKey_)) {
    return {};  // ASCII lower-casing keeps the length: no key can match
  }
  std::uint32_t last = kNone;
  if (!ascii) {
    last = index_[slotOf(unicodeLower(extension))];
  } else if (extension.size() <= kAsciiKeyBuffer) {
    char key[kAsciiKeyBuffer];
    std::transform(extension.begin(), extension.end(), key, text::asciiLower);
    last = index_[slotOf(std::string_view(key, extension.size()))];
  } else {
    last = index_[slotOf(asciiLower(extension))];
  }
  // An extension stored exactly so is found among the rows of its
  // lower-case form (lower-casing gives one form for each text).
  for (std::uint32_t i = last; i != kNone; i = rows_[i].previous) {
    if (text(rows_[i].extension) == extension) return text(rows_[i].type);
  }
  return last == kNone ? std::string_view() : text(rows_[last].type);
}

const ExtensionTypeTable& ExtensionTypeTable::instance() {
  // A function-local static: built by the first caller, others wait for it
  // (C++ [stmt.dcl]/4), and read without a lock afterwards.
  static const ExtensionTypeTable table = [] {
    ExtensionTypeTable built;
    // Room for a system table of the usual size (Debian's holds about 2,000
    // extensions) from the start, rather than growing as it is read: pages
    // reserved and not yet written cost nothing.
    built.text_.reserve(256 * 1024);
    built.rows_.reserve(4096);
    built.reindex(8192);
    built.storeBuiltInRows();
    platform::loadSystemContentTypes(
        [&built](std::string_view extension, std::string_view type) { built.storeSystemRow(extension, type); });
    return built;
  }();
  return table;
}

std::string_view lookupExtensionType(std::string_view extension) {
  return ExtensionTypeTable::instance().lookup(extension);
}

}  // namespace sitebox::site
