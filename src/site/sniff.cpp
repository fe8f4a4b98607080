/*
 * Guesses a content type by running the start of a file through one ordered table of rules.
 * sniffContentType cuts the data to the window, finds where leading whitespace ends, and hands
 * each rule either the whole window or the part after the whitespace. The rule's kind picks the
 * matcher, and the first match gives the type. The table is a compile-time constant, so calls
 * share no mutable state.
 */
#include "site/sniff.h"

#include <array>
#include <cstdint>

#include "text/ascii_case.h"

namespace sitebox::site {
namespace {

using namespace std::string_view_literals;

enum class SniffKind { prefix, masked, htmlTag, mp4Box, plainText };

// A rule missing from the initializer would be zeroed: kind prefix with an empty pattern, which
// matches everything and gives an empty type. The array size in SniffRuleTable must therefore
// equal the number of rules in kSniffRules.
struct SniffRule {
  SniffKind kind;
  std::string_view pattern;  // prefix and masked: bytes; htmlTag: the opening text
  std::string_view mask;     // masked only, as long as the pattern
  bool skipsWhitespace;      // masked only
  std::string_view type;
};

using SniffRuleTable = std::array<SniffRule, 51>;

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";

constexpr SniffRule html(std::string_view tag) { return {SniffKind::htmlTag, tag, {}, true, kHtml}; }
constexpr SniffRule prefix(std::string_view bytes, std::string_view type) {
  return {SniffKind::prefix, bytes, {}, false, type};
}
constexpr SniffRule masked(std::string_view pattern, std::string_view mask, std::string_view type,
                           bool skipsWhitespace = false) {
  return {SniffKind::masked, pattern, mask, skipsWhitespace, type};
}

// Order matters: the first rule that matches decides. Literals that put a hex
// escape before a character that could continue it are split into pieces.
constexpr SniffRuleTable kSniffRules = {{
    html("<!DOCTYPE HTML"), html("<HTML"), html("<HEAD"), html("<SCRIPT"), html("<IFRAME"),
    html("<H1"), html("<DIV"), html("<FONT"), html("<TABLE"), html("<A"), html("<STYLE"),
    html("<TITLE"), html("<B"), html("<BODY"), html("<BR"), html("<P"), html("<!--"),
    masked("<?xml"sv, "\xFF\xFF\xFF\xFF\xFF"sv, "text/xml; charset=utf-8", true),
    prefix("%PDF-"sv, "application/pdf"),
    prefix("%!PS-Adobe-"sv, "application/postscript"),
    masked("\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16be"),
    masked("\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16le"),
    masked("\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, kText),
    prefix("\x00\x00\x01\x00"sv, "image/x-icon"),
    prefix("\x00\x00\x02\x00"sv, "image/x-icon"),
    prefix("BM"sv, "image/bmp"),
    prefix("GIF87a"sv, "image/gif"),
    prefix("GIF89a"sv, "image/gif"),
    masked("RIFF\x00\x00\x00\x00" "WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
           "image/webp"),
    prefix("\x89PNG\x0D\x0A\x1A\x0A"sv, "image/png"),
    prefix("\xFF\xD8\xFF"sv, "image/jpeg"),
    masked("FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
           "audio/aiff"),
    masked("ID3"sv, "\xFF\xFF\xFF"sv, "audio/mpeg"),
    masked("OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF"sv, "application/ogg"),
    masked("MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "audio/midi"),
    masked("RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
           "video/avi"),
    masked("RIFF\x00\x00\x00\x00" "WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
           "audio/wave"),
    {SniffKind::mp4Box, {}, {}, false, "video/mp4"},
    prefix("\x1A\x45\xDF\xA3"sv, "video/webm"),
    masked("\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
           "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
           "LP"sv,
           "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
           "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
           "\xFF\xFF"sv,
           "application/vnd.ms-fontobject"),
    prefix("\x00\x01\x00\x00"sv, "font/ttf"),
    prefix("OTTO"sv, "font/otf"),
    prefix("ttcf"sv, "font/collection"),
    prefix("wOFF"sv, "font/woff"),
    prefix("wOF2"sv, "font/woff2"),
    prefix("\x1F\x8B\x08"sv, "application/x-gzip"),
    prefix("PK\x03\x04"sv, "application/zip"),
    prefix("Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"),
    prefix("Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"),
    prefix("\x00" "asm"sv, "application/wasm"),
    {SniffKind::plainText, {}, {}, true, kText},
}};

// Checks that the 34 ignored bytes before LP are counted right in both literals. The index is the
// rule's place in the table, so adding or removing a rule above it means changing 39 and 49 here.
static_assert(kSniffRules[39].pattern.size() == 36 && kSniffRules[39].mask.size() == 36);
// As one unsplit literal the "a" of "asm" would join the hex escape, giving three bytes, not four.
static_assert(kSniffRules[49].pattern.size() == 4);

constexpr std::size_t kSniffWindow = 512;

constexpr bool isWhitespace(unsigned char b) {
  return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
}

// Tab, line feed, form feed, carriage return and escape (0x1B) are left out, so text may hold
// them. Bytes from 0x7F up do not count as binary either.
constexpr bool isBinary(unsigned char b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

bool matchesMasked(std::string_view data, const SniffRule& rule) {
  // Keeps the reads of data in range. The mask is read by the same index, so it must be as long as
  // the pattern.
  if (data.size() < rule.pattern.size()) return false;
  for (std::size_t i = 0; i < rule.pattern.size(); ++i) {
    // A 0x00 mask byte with a 0x00 pattern byte accepts any value, as for the four bytes after
    // RIFF. A pattern bit outside the mask could never match.
    const auto b = static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(rule.mask[i]);
    if (b != static_cast<unsigned char>(rule.pattern[i])) return false;
  }
  return true;
}

// The tag's letters match in either case and its other bytes only
// themselves: what the 0xDF mask of a letter does in the MIME Sniffing
// standard's table.
bool matchesHtmlTag(std::string_view data, std::string_view tag) {
  if (data.size() < tag.size() + 1 || !text::equalsIgnoringCase(data.substr(0, tag.size()), tag)) return false;
  // Tells a tag from a longer one that begins the same: a BODY tag fails the rule for B because
  // "O" follows, and goes on to its own rule.
  const char after = data[tag.size()];
  return after == ' ' || after == '>';
}

bool matchesMp4(std::string_view data) {
  if (data.size() < 12) return false;
  auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])); };
  const std::uint32_t boxSize = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
  // The whole box must lie in the window, so one above 512 bytes is refused. A size of 0 passes
  // here, but the loop then has no brand to look at.
  if (boxSize > data.size() || boxSize % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  // The major brand at 8, then the compatible brands from 16; 12 holds the
  // minor version. boxSize is a multiple of 4, so each brand lies inside it.
  for (std::uint32_t offset = 8; offset < boxSize; offset += 4) {
    // For a boxSize of 24 the brands read are those at 8, 16 and 20.
    if (offset == 12) continue;
    if (data.substr(offset, 3) == "mp4") return true;
  }
  return false;
}

// Empty data has no binary byte, so an empty or all-whitespace file is plain text.
bool matchesPlainText(std::string_view data) {
  for (char c : data) {
    if (isBinary(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

std::string_view sniffContentType(std::string_view data) {
  data = data.substr(0, kSniffWindow);
  std::size_t p = 0;
  while (p < data.size() && isWhitespace(static_cast<unsigned char>(data[p]))) ++p;
  const std::string_view fromContent = data.substr(p);

  // The plain text rule has to stay last: it would also accept HTML, XML and PostScript made of
  // text bytes.
  for (const SniffRule& rule : kSniffRules) {
    bool matched = false;
    switch (rule.kind) {
      case SniffKind::prefix: matched = data.starts_with(rule.pattern); break;
      case SniffKind::masked: matched = matchesMasked(rule.skipsWhitespace ? fromContent : data, rule); break;
      case SniffKind::htmlTag: matched = matchesHtmlTag(fromContent, rule.pattern); break;
      case SniffKind::mp4Box: matched = matchesMp4(data); break;
      case SniffKind::plainText: matched = matchesPlainText(fromContent); break;
    }
    // The type views a string literal, so the result stays valid after data is gone.
    if (matched) return rule.type;
  }
  return "application/octet-stream";
}

}  // namespace sitebox::site
