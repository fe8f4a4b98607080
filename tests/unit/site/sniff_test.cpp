/*
 * Pins down which content type is derived from the leading bytes of some data. Most tests feed
 * rows of raw bytes through one table helper and compare the returned type string. Data that
 * matches no signature falls back to one of two defaults: binary if a binary control byte occurs
 * within the first 512 bytes, plain text otherwise. The expected type of a near miss therefore
 * depends on its other bytes, not on the signature it misses.
 */
#include "site/sniff.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace sitebox::site {
namespace {

using namespace std::string_literals;

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kText = "text/plain; charset=utf-8";
// The fallback when a binary byte is present; kText is the fallback when none is, and also the
// answer for empty data.
constexpr const char* kBinary = "application/octet-stream";

struct SniffCase {
  const char* what;
  // Holds its own length because many samples contain NULs. Those rows need the s suffix: without
  // it, the icon sample "\x00\x00\x01\x00" would become an empty string and sniff as text.
  std::string data;
  const char* type;
};

// EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the label tells
// which row failed.
void expectSniffs(const std::vector<SniffCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(sniffContentType(c.data), c.type) << c.what;
}

TEST(SniffContentType, HtmlTagsMatchEitherCaseAfterWhitespaceWhenTerminated) {
  // Stored without a terminating byte, so that the loop can add a right one, a wrong one or none.
  const char* tags[] = {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",
                        "<DIV", "<FONT", "<TABLE", "<A", "<STYLE", "<TITLE",
                        "<B", "<BODY", "<BR", "<P", "<!--"};
  for (std::string tag : tags) {
    std::string lower = tag;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, and plain char may be signed.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(sniffContentType(tag + ">"), kHtml) << tag;
    // Puts all five skipped whitespace bytes in front, and ends the tag with a space, the other
    // accepted terminator besides '>'.
    EXPECT_EQ(sniffContentType(" \t\r\n\x0C" + lower + " x"), kHtml) << lower;
    // Near misses: no terminating byte, another byte after the tag, or cut short.
    EXPECT_EQ(sniffContentType(tag), kText) << tag;
    EXPECT_EQ(sniffContentType(tag + "x>"), kText) << tag;
    // A slash does not end a tag, so "<BR/>" counts as plain text.
    EXPECT_EQ(sniffContentType(tag + "/>"), kText) << tag;
  }
}

TEST(SniffContentType, HtmlEdgeCases) {
  // The vertical tab row combines two rules: 0x0B is not skipped, so the tag is not at the start,
  // and it is itself a binary byte, so the fallback is not text. "<ab>" begins like "<A", but 'b'
  // is no terminator.
  expectSniffs({
      {"whitespace then tag", "  \n<html>", kHtml},
      {"doctype in lower case", "<!DOCTYPE html>", kHtml},
      {"only the letters fold: '!' and ' ' are exact", "<!DOCTYPE-HTML>", kText},
      {"BOM before the tag", "\xEF\xBB\xBF<html>", kText},
      {"vertical tab is not whitespace and is binary", "\x0B<html>", kBinary},
      {"a tag that only starts like one", "<ab>", kText},
  });
}

// One row per signature: a sample that matches, and a near miss that does not.
TEST(SniffContentType, EverySignatureAndANearMiss) {
  // Puts "LP" at offset 34. The filler is a binary byte, so a row that misses the signature falls
  // back to kBinary; dropping one filler byte moves "LP" to offset 33.
  const std::string eotPad(34, '\x01');
  // Some literals are split, as in "\x10" "AIFF", because a hex escape takes in every hex digit
  // that follows: joined, it would read as \x10A. Near misses differ in their fallback by content:
  // "GIF89A" is all printable and gives text, while a RIFF header of another kind has NULs in its
  // size field and gives binary.
  expectSniffs({
      {"xml", " \t<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"xml is case-sensitive", "<?XML version", kText},
      {"xml cut short", " <?xm", kText},
      {"pdf", "%PDF-1.7\n", "application/pdf"},
      {"pdf after a space", " %PDF-1.7", kText},
      {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
      {"postscript without its dash", "%!PS-Adobe3.0", kText},
      {"utf-16be", "\xFE\xFF\x00\x41"s, "text/plain; charset=utf-16be"},
      {"utf-16be needs four bytes", "\xFE\xFF", kText},
      {"utf-16le", "\xFF\xFE\x41\x00"s, "text/plain; charset=utf-16le"},
      {"utf-16le needs four bytes", "\xFF\xFE\x41", kText},
      {"utf-8 BOM with a binary fourth byte", "\xEF\xBB\xBF\x00"s, kText},
      {"no BOM: that byte is binary", "\xEF\xBB\xBE\x00"s, kBinary},
      {"icon", "\x00\x00\x01\x00"s, "image/x-icon"},
      {"cursor", "\x00\x00\x02\x00"s, "image/x-icon"},
      {"neither icon nor cursor", "\x00\x00\x03\x00"s, kBinary},
      {"bmp", "BM6\x00\x0C"s, "image/bmp"},
      {"bmp is case-sensitive", "bM6", kText},
      {"gif87a", "GIF87a", "image/gif"},
      {"gif89a", "GIF89a", "image/gif"},
      {"gif89A", "GIF89A", kText},
      {"webp", "RIFF\x24\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"riff of another kind", "RIFF\x24\x00\x00\x00WEBPXX8 "s, kBinary},
      {"png", "\x89PNG\r\n\x1A\n"s, "image/png"},
      {"png with a wrong last byte", "\x89PNG\r\n\x1A\x0B"s, kBinary},
      {"jpeg", "\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"jpeg near miss", "\xFF\xD8\xFE\xE0", kText},
      {"aiff", "FORM\x00\x00\x00\x10" "AIFF"s, "audio/aiff"},
      {"form of another kind", "FORM\x00\x00\x00\x10" "AIFX"s, kBinary},
      {"mp3 with ID3", "ID3\x04", "audio/mpeg"},
      {"ID2", "ID2\x04", kBinary},
      {"ogg", "OggS\x00\x02"s, "application/ogg"},
      {"ogg with a wrong version byte", "OggS\x01\x02"s, kBinary},
      {"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
      {"midi with a wrong header length", "MThd\x00\x00\x00\x07\x00\x01"s, kBinary},
      {"avi", "RIFF\x10\x00\x00\x00" "AVI LIST"s, "video/avi"},
      {"avix", "RIFF\x10\x00\x00\x00" "AVIXLIST"s, kBinary},
      {"wave", "RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"wavf", "RIFF\x10\x00\x00\x00WAVFfmt "s, kBinary},
      {"webm", "\x1A\x45\xDF\xA3\x01"s, "video/webm"},
      {"webm near miss", "\x1A\x45\xDF\xA4\x01"s, kBinary},
      {"embedded opentype: any 34 bytes, then LP", eotPad + "LP", "application/vnd.ms-fontobject"},
      {"LQ at 34", eotPad + "LQ", kBinary},
      {"LP one byte early", eotPad.substr(1) + "LP", kBinary},
      {"truetype", "\x00\x01\x00\x00\x00\x0C"s, "font/ttf"},
      {"truetype near miss", "\x00\x01\x00\x01\x00\x0C"s, kBinary},
      {"opentype", "OTTO\x00\x0C"s, "font/otf"},
      {"OTTo", "OTTo", kText},
      {"font collection", "ttcf\x00\x01"s, "font/collection"},
      {"ttcF", "ttcF", kText},
      {"woff", "wOFF\x00\x01"s, "font/woff"},
      {"wOFf", "wOFf", kText},
      {"woff2", "wOF2\x00\x01"s, "font/woff2"},
      {"wOF3", "wOF3", kText},
      {"gzip", "\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"gzip with another method", "\x1F\x8B\x09\x00"s, kBinary},
      {"zip", "PK\x03\x04\x14"s, "application/zip"},
      {"zip end record is not a zip start", "PK\x05\x06"s, kBinary},
      {"rar 1.5", "Rar!\x1A\x07\x00\xCF"s, "application/x-rar-compressed"},
      {"rar 5", "Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
      {"rar of no version", "Rar!\x1A\x07\x02\x00"s, kBinary},
      {"rar 5 cut short", "Rar!\x1A\x07\x01\x01"s, kBinary},
      {"wasm", "\x00" "asm\x01\x00\x00\x00"s, "application/wasm"},
      {"wasm near miss", "\x00" "asn\x01"s, kBinary},
      {"text", "hello, world\n", kText},
      {"text with a binary byte", "hello\x0Bworld", kBinary},
  });
}

TEST(SniffContentType, Mp4BrandsInsideTheFtypBox) {
  // The layout is a four-byte big-endian size, "ftyp" at 4, the major brand at 8, the minor
  // version at 12 and a compatible brand at 16. The size 0x14 is 20, exactly the length of the
  // string. "isom" does not match by itself, so the result rests on "mp41".
  const std::string box = "\x00\x00\x00\x14" "ftypisom\x00\x00\x02\x00" "mp41"s;
  std::string oddSize = box;
  // 0x12 is 18, which fits in the 20 bytes present but is not a multiple of 4, so only the
  // alignment rule can refuse it.
  oddSize[3] = '\x12';
  std::string tooLong = box;
  // 0x18 is 24: a multiple of 4, but more than the 20 bytes present.
  tooLong[3] = '\x18';
  // In the row with the brand outside the box, the size 0x10 ends the box at offset 16, just where
  // "mp41" begins, so that brand must not be read.
  expectSniffs({
      {"compatible brand at 16", box, "video/mp4"},
      {"box size not a multiple of 4", oddSize, kBinary},
      {"box size beyond the data", tooLong, kBinary},
      {"major brand at 8", "\x00\x00\x00\x0C" "ftypmp42"s, "video/mp4"},
      {"offset 12 is the minor version, not a brand", "\x00\x00\x00\x10" "ftypisommp41"s, kBinary},
      {"brand outside the box", "\x00\x00\x00\x10" "ftypisom\x00\x00\x00\x00" "mp41"s, kBinary},
      {"shorter than 12 bytes", "\x00\x00\x00\x08" "ftyp"s, kBinary},
  });
}

TEST(SniffContentType, ByteClassesAndTheWindow) {
  std::string lateBinary(600, 'a');
  // Index 599 lies past the 512-byte window, so this NUL must go unnoticed.
  lateBinary[600 - 1] = '\x00';
  std::string binaryAtEdge(512, 'a');
  // Index 511 is the last byte of the window, so this NUL must still count.
  binaryAtEdge[511] = '\x00';
  expectSniffs({
      {"empty", "", kText},
      {"only whitespace", " \t\n\x0C\r", kText},
      {"escape and delete are not binary", "\x1B[0m\x7F", kText},
      {"whitespace then a NUL", "  \x00"s, kBinary},
      {"binary byte beyond 512", lateBinary, kText},
      {"binary byte at 511", binaryAtEdge, kBinary},
  });
  // The ends of the binary ranges and a lone 0x0B. The gaps between them are the whitespace
  // controls and escape, 0x1B, which the next loop expects to be text.
  for (int b : {0x00, 0x08, 0x0B, 0x0E, 0x1A, 0x1C, 0x1F}) {
    // The "ab" in front keeps the tested byte from starting a signature, so only its class
    // decides.
    EXPECT_EQ(sniffContentType("ab"s + static_cast<char>(b)), kBinary) << b;
  }
  // High bytes count as text even when they are not valid UTF-8, as 0x80 and 0xFF show.
  for (int b : {0x09, 0x0A, 0x0C, 0x0D, 0x1B, 0x20, 0x7F, 0x80, 0xFF}) {
    EXPECT_EQ(sniffContentType("ab"s + static_cast<char>(b)), kText) << b;
  }
}

}  // namespace
}  // namespace sitebox::site
