/*
 * Checks the conditional request headers, first each on its own and then together. The single
 * checks answer none when a header does not apply, and otherwise met or failed.
 * evaluatePreconditions combines them in a fixed order into one outcome and the Range text that is
 * still to be honoured. The file has a modification time but no entity tag, so a concrete tag
 * never matches and only "*" does.
 */
#include "site/conditional.h"

#include <gtest/gtest.h>

namespace sitebox::site {
namespace {

constexpr const char* kAt = "Sun, 06 Nov 1994 08:49:37 GMT";      // the file's time in whole seconds
constexpr const char* kBefore = "Sun, 06 Nov 1994 08:49:36 GMT";
constexpr const char* kAfter = "Sun, 06 Nov 1994 08:49:38 GMT";
// The Unix time of kAt plus half a second. The fraction shows whether a comparison cuts the file's
// time to whole seconds, as HTTP dates have no finer unit.
constexpr platform::Timestamp kFileTime{784111777, 500000000};
constexpr platform::Timestamp kEpoch{0, 0};
// Midnight on 1 January of the year 1, counted in seconds from the Unix epoch.
constexpr platform::Timestamp kYearOne{-62135596800, 0};

using O = PreconditionOutcome;

TEST(IsUnknownTime, ZeroTimeAndEpochOnly) {
  EXPECT_TRUE(isUnknownTime(kEpoch));
  EXPECT_TRUE(isUnknownTime(kYearOne));
  // Both fields have to match: the smallest fraction past the epoch already counts as a real time.
  EXPECT_FALSE(isUnknownTime({0, 1}));
  EXPECT_FALSE(isUnknownTime({-1, 0}));
  EXPECT_FALSE(isUnknownTime(kFileTime));
}

TEST(ScanEntityTag, Forms) {
  // A tag keeps its quotes and its W/ prefix. The rest begins right behind the closing quote, with
  // separators left in place for the caller: W/"abc" , "d" leaves the comma and the second tag.
  struct Case { const char* text; bool found; const char* tag; const char* rest; } cases[] = {
      {"\"abc\"", true, "\"abc\"", ""},
      {"  W/\"abc\" , \"d\"", true, "W/\"abc\"", " , \"d\""},
      {"\"\"", true, "\"\"", ""},
      {"\"caf\xc3\xa9\"x", true, "\"caf\xc3\xa9\"", "x"},
      {"\"", false, "", ""},
      {"W/\"", false, "", ""},
      {"\"abc", false, "", ""},
      {"\"a b\"", false, "", ""},      // space is no etagc
      {"\"a\x7f\"", false, "", ""},
      {"w/\"abc\"", false, "", ""},
      {"abc", false, "", ""},
      {"*", false, "", ""},
  };
  for (const auto& c : cases) {
    std::string_view tag, rest;
    EXPECT_EQ(scanEntityTag(c.text, tag, rest), c.found) << c.text;
    // The outputs are compared only on success, so nothing is promised about them after a failed
    // scan.
    if (c.found) {
      EXPECT_EQ(tag, c.tag) << c.text;
      EXPECT_EQ(rest, c.rest) << c.text;
    }
  }
}

TEST(TagLists, IfMatchAndIfNoneMatch) {
  // value, If-Match result, If-None-Match result
  struct Case { const char* value; ConditionResult ifMatch; ConditionResult ifNoneMatch; } cases[] = {
      {"", ConditionResult::none, ConditionResult::none},
      {"*", ConditionResult::met, ConditionResult::failed},
      {" , *", ConditionResult::met, ConditionResult::failed},
      {"\"a\", W/\"b\", *", ConditionResult::met, ConditionResult::failed},  // tags before "*" do not stop the walk
      {"\"a\"", ConditionResult::failed, ConditionResult::met},
      {"W/\"a\"", ConditionResult::failed, ConditionResult::met},
      {" , ,", ConditionResult::failed, ConditionResult::met},
      {"bad, *", ConditionResult::failed, ConditionResult::met},             // a malformed element stops it
      {"\"a\" bad, *", ConditionResult::failed, ConditionResult::met},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checkIfMatch(c.value), c.ifMatch) << c.value;
    EXPECT_EQ(checkIfNoneMatch(c.value), c.ifNoneMatch) << c.value;
  }
}

TEST(DateConditions, ModifiedAndUnmodifiedSince) {
  struct Case {
    const char* method;
    const char* value;
    platform::Timestamp modTime;
    ConditionResult modifiedSince;
    ConditionResult unmodifiedSince;
  } cases[] = {
      {"GET", kAt, kFileTime, ConditionResult::failed, ConditionResult::met},  // sub-second part cut off
      {"HEAD", kAfter, kFileTime, ConditionResult::failed, ConditionResult::met},
      {"GET", kBefore, kFileTime, ConditionResult::met, ConditionResult::failed},
      {"GET", "Sunday, 06-Nov-94 08:49:37 GMT", kFileTime, ConditionResult::failed, ConditionResult::met},
      {"GET", "Sun Nov  6 08:49:37 1994", kFileTime, ConditionResult::failed, ConditionResult::met},
      {"GET", "", kFileTime, ConditionResult::none, ConditionResult::none},
      {"GET", "yesterday", kFileTime, ConditionResult::none, ConditionResult::none},
      {"GET", kAt, kEpoch, ConditionResult::none, ConditionResult::none},
      {"GET", kAt, kYearOne, ConditionResult::none, ConditionResult::none},
      {"POST", kAt, kFileTime, ConditionResult::none, ConditionResult::met},  // If-Modified-Since: GET and HEAD only
      {"get", kAt, kFileTime, ConditionResult::none, ConditionResult::met},
  };
  for (const auto& c : cases) {
    // Method names are case-sensitive, so "get" is treated like any method other than GET and
    // HEAD.
    EXPECT_EQ(checkIfModifiedSince(http::methodNamed(c.method), c.value, c.modTime), c.modifiedSince) << c.method << " " << c.value;
    // This check takes no method, which is why it still answers in the POST row.
    EXPECT_EQ(checkIfUnmodifiedSince(c.value, c.modTime), c.unmodifiedSince) << c.method << " " << c.value;
  }
}

TEST(DateConditions, IfRange) {
  // If-Range needs the very same second: a later date fails as well, although it would satisfy
  // If-Unmodified-Since. Anything that is not a date, tags included, fails and does not count as
  // absent. The epoch is compared like any other time, but the year 1 never matches, even with its
  // own date.
  struct Case { const char* method; const char* value; platform::Timestamp modTime; ConditionResult want; } cases[] = {
      {"GET", kAt, kFileTime, ConditionResult::met},
      {"HEAD", kAt, kFileTime, ConditionResult::met},
      {"GET", kAfter, kFileTime, ConditionResult::failed},   // exact second only
      {"GET", kBefore, kFileTime, ConditionResult::failed},
      {"GET", "\"tag\"", kFileTime, ConditionResult::failed},
      {"GET", "W/\"tag\"", kFileTime, ConditionResult::failed},
      {"GET", "not a date", kFileTime, ConditionResult::failed},
      {"GET", "Thu, 01 Jan 1970 00:00:00 GMT", kEpoch, ConditionResult::met},  // the epoch is a time here
      {"GET", "Mon, 01 Jan 0001 00:00:00 GMT", kYearOne, ConditionResult::failed},
      {"GET", "", kFileTime, ConditionResult::none},
      {"POST", "\"tag\"", kFileTime, ConditionResult::none},
  };
  for (const auto& c : cases) EXPECT_EQ(checkIfRange(http::methodNamed(c.method), c.value, c.modTime), c.want) << c.method << " " << c.value;
}

TEST(EvaluatePreconditions, Precedence) {
  struct Case {
    const char* what;
    const char* method;
    ConditionalFields fields;
    O outcome;
    // The Range text left after the decision. An empty one means that no range is to be applied.
    const char* range;
  } cases[] = {
      {"no fields", "GET", {}, O::proceed, ""},
      {"If-Match tag fails", "GET", {.ifMatch = "\"a\""}, O::preconditionFailed, ""},
      {"If-Match star", "GET", {.ifMatch = "*"}, O::proceed, ""},
      {"If-Match wins over If-Unmodified-Since", "GET", {.ifMatch = "*", .ifUnmodifiedSince = kBefore}, O::proceed, ""},
      {"If-Unmodified-Since alone fails", "PUT", {.ifUnmodifiedSince = kBefore}, O::preconditionFailed, ""},
      {"If-Unmodified-Since before If-None-Match", "GET", {.ifUnmodifiedSince = kBefore, .ifNoneMatch = "*"},
       O::preconditionFailed, ""},
      {"If-None-Match star, GET", "GET", {.ifNoneMatch = "*"}, O::notModified, ""},
      {"If-None-Match star, HEAD", "HEAD", {.ifNoneMatch = "*"}, O::notModified, ""},
      {"If-None-Match star, POST", "POST", {.ifNoneMatch = "*"}, O::preconditionFailed, ""},
      {"If-None-Match tag hides If-Modified-Since", "GET", {.ifNoneMatch = "\"x\"", .ifModifiedSince = kAt},
       O::proceed, ""},
      {"If-Modified-Since not modified", "GET", {.ifModifiedSince = kAt}, O::notModified, ""},
      {"If-Modified-Since earlier", "GET", {.ifModifiedSince = kBefore}, O::proceed, ""},
      {"If-Modified-Since ignored for POST", "POST", {.ifModifiedSince = kAt}, O::proceed, ""},
      {"304 before If-Range", "GET", {.ifModifiedSince = kAt, .ifRange = kAt, .range = "bytes=0-1"},
       O::notModified, ""},
      {"Range without If-Range", "GET", {.range = "bytes=0-1"}, O::proceed, "bytes=0-1"},
      {"If-Range date matches", "GET", {.ifRange = kAt, .range = "bytes=0-1"}, O::proceed, "bytes=0-1"},
      {"If-Range date differs", "GET", {.ifRange = kBefore, .range = "bytes=0-1"}, O::proceed, ""},
      {"If-Range tag", "HEAD", {.ifRange = "\"t\"", .range = "bytes=0-1"}, O::proceed, ""},
      {"If-Range ignored for POST", "POST", {.ifRange = "\"t\"", .range = "bytes=0-1"}, O::proceed, "bytes=0-1"},
  };
  for (const auto& c : cases) {
    // Every row runs against the same file time, so kAt means unchanged and kBefore means changed
    // since.
    const PreconditionDecision d = evaluatePreconditions(http::methodNamed(c.method), c.fields, kFileTime);
    EXPECT_EQ(d.outcome, c.outcome) << c.what;
    // Compared in the stopped cases too: a notModified result carries no range, even where
    // If-Range would have matched.
    EXPECT_EQ(d.rangeText, c.range) << c.what;
  }
}

}  // namespace
}  // namespace sitebox::site
