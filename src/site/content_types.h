// Content types by file-name extension: sixteen built-in rows overlaid by the
// system's per-extension types (the registry on Windows, /etc/mime.types
// elsewhere), built once by the first lookup and only read afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sitebox::site {

// The media type for an extension that includes its leading dot (".html"),
// or the empty text when there is none. The first call builds the table;
// concurrent first callers wait for it. ASCII extensions never allocate.
std::string_view lookupExtensionType(std::string_view extension);

// A media type parsed by the grammar of RFC 2045 with the parameter
// extensions of RFC 2231: the type in lower case and the parameters by
// lower-case name, extended and continued forms decoded into one value.
struct MediaType {
  std::string type;
  std::map<std::string, std::string> parameters;
};

// False when the text is not a media type: a missing or malformed type,
// anything after it that is not a parameter, or one name given twice with
// different values.
bool splitMediaType(std::string_view text, MediaType& out);

// The type in lower case, then each parameter in ascending byte order of its
// name as "; name=value", with the value as a token, a quoted string or, when
// it holds control or non-ASCII bytes, in the RFC 2231 form name*=utf-8''...
std::string canonicalMediaType(std::string_view type,
                               const std::map<std::string, std::string>& parameters);

class ExtensionTypeTable {
 public:
  // The table of the process: built-in rows, then the system's rows.
  static const ExtensionTypeTable& instance();

  void storeBuiltInRows();
  // A row from the system's table. For an extension of the built-in rows (in
  // any letter case) it is taken only when its type is one a browser treats
  // as the built-in one: the same media type, parameters aside, or for ".js"
  // and ".mjs" any JavaScript type, for ".xml" any XML type, for ".json" any
  // JSON type. So ".css" as "application/x-css" or ".js" as "text/plain", both
  // found in real registries, leave the built-in row in force.
  void storeSystemRow(std::string_view extension, std::string_view text);
  // False (and nothing stored) when the text is not a media type. A "text/"
  // type without a charset gets "charset=utf-8".
  bool storeRegistryRow(std::string_view extension, std::string_view text);

  std::string_view lookup(std::string_view extension) const;

 private:
  // A table holds a few thousand rows and is built while the first file
  // reply waits, at a time when every fresh page of memory costs a page
  // fault: so it is kept in three flat arrays rather than a node per row.
  //
  // A lookup answers with the last row stored under exactly its extension,
  // or else with the last row stored under its lower-case form. Each row
  // therefore links to the row stored before it under the same lower-case
  // key, and the index leads from a lower-case key to the last of its rows.
  static constexpr std::uint32_t kNone = UINT32_MAX;
  struct Piece {  // a piece of text_
    std::uint32_t at = 0, size = 0;
  };
  struct Row {
    Piece extension;  // as stored
    Piece lowerKey;   // the extension lower-cased by Unicode rules
    Piece type;
    std::uint32_t previous = kNone;  // the row stored before under lowerKey
  };

  // storeRegistryRow, with the extension's lower-case form already known.
  bool storeRow(std::string_view extension, std::string_view lowerKey, std::string_view text);
  void store(std::string_view extension, std::string_view lowerKey, std::string_view type);
  // Puts the row at `row` first among the rows of its lower-case key.
  void link(std::uint32_t row);
  Piece keep(std::string_view bytes);
  std::string_view text(Piece piece) const { return std::string_view(text_).substr(piece.at, piece.size); }
  // Where in index_ the rows of `lowerKey` are, or would go: open addressing
  // with linear probing in a power-of-two array at most half full.
  std::size_t slotOf(std::string_view lowerKey) const;
  void reindex(std::size_t slots);

  std::string text_;                  // every extension and type, one after the other
  std::vector<Row> rows_;             // in the order stored
  std::vector<std::uint32_t> index_;  // last row of a lower-case key, or kNone
  std::size_t longestLowerKey_ = 0;
};

}  // namespace sitebox::site
