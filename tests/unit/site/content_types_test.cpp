#include "site/content_types.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "site/unicode_lower.h"

namespace sitebox::site {
namespace {

using Params = std::map<std::string, std::string>;

ExtensionTypeTable builtInTable() {
  ExtensionTypeTable table;
  table.storeBuiltInRows();
  return table;
}

TEST(ExtensionTypeTable, BuiltInRowsAndTheirCaseVariants) {
  const ExtensionTypeTable table = builtInTable();
  struct Case { const char* extension; const char* type; } cases[] = {
      {".avif", "image/avif"}, {".css", "text/css; charset=utf-8"}, {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"}, {".html", "text/html; charset=utf-8"},
      {".jpeg", "image/jpeg"}, {".jpg", "image/jpeg"}, {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"}, {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"}, {".png", "image/png"}, {".svg", "image/svg+xml"},
      {".wasm", "application/wasm"}, {".webp", "image/webp"}, {".xml", "text/xml; charset=utf-8"},
      // Not in the exact map; found by their lower-case form.
      {".HTML", "text/html; charset=utf-8"}, {".Js", "text/javascript; charset=utf-8"},
      {".PnG", "image/png"},
      // No row.
      {".md", ""}, {"", ""}, {".", ""}, {"html", ""}, {".html ", ""},
      {".averyveryveryveryveryveryverylongextensionthatfitsnobuffer", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(table.lookup(c.extension), c.type) << c.extension;
}

TEST(ExtensionTypeTable, RegistryRowsGetACharsetOnlyForTextTypesWithout) {
  struct Case { const char* extension; const char* text; const char* stored; } cases[] = {
      {".txt", "text/plain", "text/plain; charset=utf-8"},
      {".css", "text/css", "text/css; charset=utf-8"},
      {".xml", "application/xml", "application/xml"},
      {".txt", "text/plain; format=flowed", "text/plain; charset=utf-8; format=flowed"},
      {".txt", "text/plain; charset=windows-1252", "text/plain; charset=windows-1252"},
      {".txt", "text/plain; charset=\"\"", "text/plain; charset=utf-8"},
      {".txt", "Text/Plain", "Text/Plain"},
      {".txt", " text/plain ", " text/plain "},  // kept as read: not trimmed, no charset
      {".txt", "text/plain;title*=utf-8''caf%C3%A9", "text/plain; charset=utf-8; title*=utf-8''caf%C3%A9"},
      {".txt", "text/plain; Name=\"a b\"", "text/plain; charset=utf-8; name=\"a b\""},
      {".bin", "Application/X-Thing; A=B", "Application/X-Thing; A=B"},
  };
  for (const auto& c : cases) {
    ExtensionTypeTable table = builtInTable();
    EXPECT_TRUE(table.storeRegistryRow(c.extension, c.text)) << c.text;
    EXPECT_EQ(table.lookup(c.extension), c.stored) << c.text;
  }
}

TEST(ExtensionTypeTable, RowsThatAreNotMediaTypesAreRejected) {
  for (const char* text : {"", "text/", "text/plain garbage", "text/plain; a=1; a=2", "text/plain; =x"}) {
    ExtensionTypeTable table = builtInTable();
    EXPECT_FALSE(table.storeRegistryRow(".css", text)) << text;
    EXPECT_EQ(table.lookup(".css"), "text/css; charset=utf-8") << text;
  }
}

TEST(ExtensionTypeTable, SystemRowsForJavaScriptAndNamesWithoutADot) {
  struct Case { const char* extension; const char* text; const char* lookup; const char* expected; } cases[] = {
      {".js", "text/plain", ".js", "text/javascript; charset=utf-8"},
      {".js", "text/plain; charset=utf-8", ".js", "text/javascript; charset=utf-8"},
      {".js", "application/javascript", ".js", "application/javascript"},
      {".js", "text/plain;charset=utf-8", ".js", "text/javascript; charset=utf-8"},  // any spelling of it
      {".", "text/x-dot", ".", ""},
      {"md", "text/markdown", "md", ""},
  };
  for (const auto& c : cases) {
    ExtensionTypeTable table = builtInTable();
    table.storeSystemRow(c.extension, c.text);
    EXPECT_EQ(table.lookup(c.lookup), c.expected) << c.extension << " " << c.text;
  }
}

// A system row for a built-in extension is taken only with a type a browser
// treats as the built-in one; any other extension takes whatever parses.
TEST(ExtensionTypeTable, SystemRowsReplaceBuiltInRowsOnlyWithinTheirFamily) {
  struct Case { const char* extension; const char* text; const char* expected; } cases[] = {
      // Taken: the same type, parameters aside, with the charset rule applied.
      {".css", "text/css", "text/css; charset=utf-8"},
      {".css", "TEXT/CSS", "TEXT/CSS"},
      {".css", "text/css; charset=windows-1252", "text/css; charset=windows-1252"},
      {".html", "text/html", "text/html; charset=utf-8"},
      {".png", "image/png", "image/png"},
      {".svg", "image/svg+xml", "image/svg+xml"},
      {".wasm", "application/wasm", "application/wasm"},
      // Taken: another member of the family.
      {".js", "application/javascript", "application/javascript"},
      {".js", "application/x-javascript", "application/x-javascript"},
      {".mjs", "text/ecmascript", "text/ecmascript; charset=utf-8"},
      {".xml", "application/xml", "application/xml"},
      {".xml", "application/atom+xml", "application/atom+xml"},
      {".json", "text/json", "text/json; charset=utf-8"},
      {".json", "application/vnd.api+json", "application/vnd.api+json"},
      // Refused: rows found in real registries that break pages.
      {".css", "application/x-css", "text/css; charset=utf-8"},
      {".html", "text/plain", "text/html; charset=utf-8"},
      {".wasm", "application/octet-stream", "application/wasm"},
      {".svg", "text/xml", "image/svg+xml"},
      {".js", "text/plain", "text/javascript; charset=utf-8"},
      {".json", "text/plain", "application/json"},
      {".xml", "text/plain", "text/xml; charset=utf-8"},
      {".png", "image/x-png", "image/png"},
      {".jpg", "image/pjpeg", "image/jpeg"},
      {".css", "css", "text/css; charset=utf-8"},            // a bare token is no type of the family
      {".xml", "xml+xml", "text/xml; charset=utf-8"},
      {".css", "text/css garbage", "text/css; charset=utf-8"},  // not a media type at all
      // Any other extension: whatever parses.
      {".txt", "text/plain", "text/plain; charset=utf-8"},
      {".sbx", "application/x-css", "application/x-css"},
  };
  for (const auto& c : cases) {
    ExtensionTypeTable table = builtInTable();
    table.storeSystemRow(c.extension, c.text);
    EXPECT_EQ(table.lookup(c.extension), c.expected) << c.extension << " " << c.text;
  }
  // The registry's own letter case does not let a broken row through.
  ExtensionTypeTable table = builtInTable();
  table.storeSystemRow(".CSS", "application/x-css");
  table.storeSystemRow(".Html", "text/plain");
  for (const char* extension : {".css", ".CSS", ".Css"}) EXPECT_EQ(table.lookup(extension), "text/css; charset=utf-8");
  EXPECT_EQ(table.lookup(".Html"), "text/html; charset=utf-8");
  table.storeSystemRow(".XML", "application/xml");
  EXPECT_EQ(table.lookup(".XML"), "application/xml");
  EXPECT_EQ(table.lookup(".Xml"), "application/xml");
  EXPECT_EQ(table.lookup(".xml"), "text/xml; charset=utf-8");  // its exact row stays
}

TEST(ExtensionTypeTable, ExactAndLowerCaseMapsAreKeptApart) {
  ExtensionTypeTable table = builtInTable();
  ASSERT_TRUE(table.storeRegistryRow(".Foo", "application/x-first"));
  ASSERT_TRUE(table.storeRegistryRow(".FOO", "application/x-second"));
  EXPECT_EQ(table.lookup(".Foo"), "application/x-first");   // exact
  EXPECT_EQ(table.lookup(".FOO"), "application/x-second");  // exact
  EXPECT_EQ(table.lookup(".foo"), "application/x-second");  // the later row won the lower-case key
  EXPECT_EQ(table.lookup(".fOo"), "application/x-second");

  // A registry ".HTML" replaces the lower-case row of ".html" but not its exact row.
  ASSERT_TRUE(table.storeRegistryRow(".HTML", "application/x-upper"));
  EXPECT_EQ(table.lookup(".html"), "text/html; charset=utf-8");
  EXPECT_EQ(table.lookup(".Html"), "application/x-upper");
}

// A table as big as a system's, with letter-case variants of one key stored
// far apart, answers as the two maps it stands for: the last row under
// exactly the extension, else the last under its lower-case form.
TEST(ExtensionTypeTable, AnswersAsAnExactAndALowerCaseMapDo) {
  ExtensionTypeTable table = builtInTable();
  std::map<std::string, std::string> exact, lower;
  for (const char* e : {".html", ".css", ".js"}) exact[e] = lower[e] = std::string(table.lookup(e));
  std::vector<std::string> asked;
  std::uint32_t seed = 7;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 1000; };
  for (int i = 0; i < 5000; ++i) {
    std::string extension = ".x" + std::to_string(next() % 700);
    if (next() % 3 == 0) extension[1] = 'X';
    if (i % 997 == 0) extension = i % 2 ? ".HTML" : ".Css";
    const std::string type = "application/x-" + std::to_string(i / 2);  // pairs share a type
    ASSERT_TRUE(table.storeRegistryRow(extension, type));
    exact[extension] = lower[unicodeLower(extension)] = type;
    asked.push_back(extension);
    asked.push_back(unicodeLower(extension));
  }
  for (const char* e : {".html", ".HTML", ".Html", ".css", ".CSS", ".js", ".x5", ".X5", ".nothing"}) asked.push_back(e);
  for (const std::string& e : asked) {
    const auto hit = exact.find(e);
    const auto fallback = lower.find(unicodeLower(e));
    const std::string expected = hit != exact.end() ? hit->second : fallback != lower.end() ? fallback->second : "";
    ASSERT_EQ(table.lookup(e), expected) << e;
  }
}

TEST(ExtensionTypeTable, NonAsciiKeysAreLowerCasedByUnicodeRules) {
  ExtensionTypeTable table = builtInTable();
  ASSERT_TRUE(table.storeRegistryRow(".ÄBC", "application/x-a"));
  ASSERT_TRUE(table.storeRegistryRow(".ΣΙΓΜΑ", "application/x-greek"));
  ASSERT_TRUE(table.storeRegistryRow(".ДОК", "application/x-cyrillic"));
  ASSERT_TRUE(table.storeRegistryRow(".\u212A", "application/x-kelvin"));  // KELVIN SIGN lowers to 'k'
  struct Case { const char* extension; const char* type; } cases[] = {
      {".ÄBC", "application/x-a"}, {".äbc", "application/x-a"}, {".Äbc", "application/x-a"},
      {".σιγμα", "application/x-greek"}, {".ΣιΓμΑ", "application/x-greek"},
      {".док", "application/x-cyrillic"}, {".ДоК", "application/x-cyrillic"},
      {".K", "application/x-kelvin"}, {".k", "application/x-kelvin"},
      {".ÄBC\xFF", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(table.lookup(c.extension), c.type) << c.extension;
}

TEST(UnicodeLower, SimpleMappingsAndBytesThatAreNotUtf8) {
  struct Case { const char* in; const char* out; } cases[] = {
      {"ABC xyz 09", "abc xyz 09"},
      {"ÀÉÎÕÜ", "àéîõü"},
      {"\u0100\u0101\u0102", "\u0101\u0101\u0103"},  // alternating upper and lower case
      {"ΣΑΣ", "σασ"},            // simple mapping: no final sigma
      {"ДОКУМЕНТ", "документ"},
      {"\u0130", "i"},            // I WITH DOT ABOVE: simple mapping drops the dot
      {"\u01C5", "\u01C6"},       // title case Dž
      {"\u2C2F", "\u2C5F"},       // Glagolitic, new in Unicode 14
      {"\U00010400", "\U00010428"},  // Deseret: four-byte forms
      {"\u00DF\u1E9E", "\u00DF\u00DF"},
      {"\xFF" "A\xC3", "\xFF" "a\xC3"},  // stray bytes kept
      {"\xC0\x80", "\xC0\x80"},          // overlong form kept
      {"\xED\xA0\x80" "B", "\xED\xA0\x80" "b"},  // an encoded lone surrogate kept
  };
  for (const auto& c : cases) EXPECT_EQ(unicodeLower(c.in), c.out) << c.in;
}

struct SplitCase {
  const char* text;
  const char* type;
  Params parameters;
};

TEST(SplitMediaType, AcceptedForms) {
  const SplitCase cases[] = {
      {"text/html", "text/html", {}},
      {" Text/HTML ;\tCharset=UTF-8", "text/html", {{"charset", "UTF-8"}}},
      {"application", "application", {}},
      {"text/plain;", "text/plain", {}},
      {"text/plain; ", "text/plain", {}},
      {"text/plain; a=\"q\\\"x\\\\\"; b=\"\"", "text/plain", {{"a", "q\"x\\"}, {"b", ""}}},
      {"text/plain; a=1; A=1", "text/plain", {{"a", "1"}}},
      {"text/plain;a=1;b=2", "text/plain", {{"a", "1"}, {"b", "2"}}},
      // RFC 2231 section 4: an extended value.
      {"application/x-stuff; title*=us-ascii'en-us'This%20is%20%2A%2A%2Afun%2A%2A%2A",
       "application/x-stuff", {{"title", "This is ***fun***"}}},
      {"a/b; t*=UTF-8''caf%c3%a9", "a/b", {{"t", "café"}}},
      {"a/b; t*=''x%41", "a/b", {{"t", "xA"}}},
      // RFC 2231 section 3: continuations, in any order, read up to the first gap.
      {"message/external-body; access-type=URL; URL*0=\"ftp://\"; URL*1=\"cs.utk.edu/pub/bulk.tar\"",
       "message/external-body", {{"access-type", "URL"}, {"url", "ftp://cs.utk.edu/pub/bulk.tar"}}},
      {"a/b; title*0*=us-ascii'en'This%20is%20even%20more%20; title*1*=%2A%2A%2Afun%2A%2A%2A%20; "
       "title*2=\"isn't it!\"",
       "a/b", {{"title", "This is even more ***fun*** isn't it!"}}},
      {"a/b; t*1=b; t*0=a", "a/b", {{"t", "ab"}}},
      {"a/b; t*0=a; t*2=c", "a/b", {{"t", "a"}}},
      {"a/b; t*1=b", "a/b", {}},
      // The plain and the extended form of one name, agreeing.
      {"a/b; t=x; t*=utf-8''x", "a/b", {{"t", "x"}}},
      // A charset whose bytes cannot be taken as UTF-8: that parameter is left out.
      {"a/b; t*=iso-8859-1''caf%E9; u=1", "a/b", {{"u", "1"}}},
  };
  for (const auto& c : cases) {
    MediaType parsed;
    ASSERT_TRUE(splitMediaType(c.text, parsed)) << c.text;
    EXPECT_EQ(parsed.type, c.type) << c.text;
    EXPECT_EQ(parsed.parameters, c.parameters) << c.text;
  }
}

TEST(SplitMediaType, RejectedForms) {
  const char* cases[] = {
      "", " ", ";a=b", "/plain", "text/", "text/plain/x", "text/pla in", "te(xt/plain", "text/plain garbage",
      "text/plain; a", "text/plain; a=", "text/plain; =b", "text/plain; a=b c", "text/plain;; a=b",
      "text/plain; a=\"unterminated", "text/plain; a=\"ends in backslash\\",
      "text/plain; a=1; A=2",                // one name, two values
      "text/plain; t*=nonsense",             // extended value without charset and language
      "text/plain; t*=utf-8''%zz",           // bad percent-encoding
      "text/plain; t*=utf-8''%4",
      "a/b; t=x; t*=utf-8''y",               // plain and extended form disagree
      "a/b; t*0=x; t*0=y",
  };
  for (const char* text : cases) {
    MediaType parsed;
    EXPECT_FALSE(splitMediaType(text, parsed)) << text;
  }
}

TEST(CanonicalMediaType, TokensQuotedStringsAndExtendedValues) {
  struct Case { const char* type; Params parameters; const char* text; } cases[] = {
      {"TEXT/Plain", {}, "text/plain"},
      {"text/plain", {{"b", "2"}, {"a", "1"}}, "text/plain; a=1; b=2"},
      {"a/b", {{"n", "a b"}}, "a/b; n=\"a b\""},
      {"a/b", {{"n", "a\"b\\c"}}, "a/b; n=\"a\\\"b\\\\c\""},
      {"a/b", {{"n", ""}}, "a/b; n=\"\""},
      {"a/b", {{"n", "tab\tok"}}, "a/b; n=\"tab\tok\""},
      {"a/b", {{"n", "café"}}, "a/b; n*=utf-8''caf%C3%A9"},
      {"a/b", {{"n", "a\x01 *'%/=x\x7F"}}, "a/b; n*=utf-8''a%01%20%2A%27%25%2F%3Dx%7F"},
      {"a/b", {{"n", "\x01 !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"}},
       "a/b; n*=utf-8''%01%20!%22#$%25&%27%28%29%2A+%2C-.%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D^_`{|}~"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonicalMediaType(c.type, c.parameters), c.text) << c.text;
}

TEST(CanonicalMediaType, ReadsBackAsTheSameParameters) {
  const Params parameters = {{"a", "plain"}, {"b", "with space"}, {"c", "qu\"ote\\"}, {"d", "ünï\x01"}};
  MediaType parsed;
  ASSERT_TRUE(splitMediaType(canonicalMediaType("x/y", parameters), parsed));
  EXPECT_EQ(parsed.type, "x/y");
  EXPECT_EQ(parsed.parameters, parameters);
}

// The table of the process holds at least the built-in rows, whatever the
// system adds: every system's table maps these to the same text.
TEST(LookupExtensionType, ProcessTable) {
  EXPECT_EQ(lookupExtensionType(".HTML"), "text/html; charset=utf-8");
  EXPECT_EQ(lookupExtensionType(".Js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(lookupExtensionType(".sbx-no-such-extension"), "");
}

}  // namespace
}  // namespace sitebox::site
