/*
 * Decides from the conditional fields of one request whether it goes ahead, ends as not modified
 * or fails its precondition. evaluatePreconditions drives the work: each check function turns one
 * field into none, met or failed, where none means the field has no say, and the first decisive
 * result ends the evaluation. Dates are compared in whole seconds, tag lists only by where
 * scanEntityTag stops. Nothing is stored between calls, and the results are views into the
 * caller's text.
 */
#include "site/conditional.h"

#include "site/request_date.h"
#include "text/trim.h"

namespace sitebox::site {

namespace {

constexpr std::int64_t kYearOneSeconds = -62135596800;  // 0001-01-01 00:00:00 UTC

bool isGetOrHead(http::Method method) { return method == http::Method::get || method == http::Method::head; }

// 0x22, the double quote, is left out because it ends the tag; space and DEL are refused too.
bool isEtagChar(unsigned char c) { return c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80; }

// How a walk over an entity-tag list ended.
enum class ListEnd { exhausted, malformed, star };

// Walks a list of entity tags as If-Match and If-None-Match carry it. No tag
// can match (we never send one), so only where the walk stops matters.
ListEnd walkTagList(std::string_view rest) {
  for (;;) {
    rest = text::trim(rest, text::kBlanksAndLineEnds);
    if (rest.empty()) return ListEnd::exhausted;
    // Commas are skipped one by one, so empty elements as in `, ,"a"` do no harm.
    if (rest.front() == ',') {
      rest.remove_prefix(1);
      continue;
    }
    // A star counts even after tags: `"a", *` ends as star, while `"a", b` ends as malformed.
    if (rest.front() == '*') return ListEnd::star;
    std::string_view tag;
    if (!scanEntityTag(rest, tag, rest)) return ListEnd::malformed;
  }
}

// Seconds of a modification time, cut towards the past.
std::int64_t wholeSeconds(platform::Timestamp t) { return t.nanos < 0 ? t.seconds - 1 : t.seconds; }

}  // namespace

bool isUnknownTime(platform::Timestamp t) {
  return t.nanos == 0 && (t.seconds == 0 || t.seconds == kYearOneSeconds);
}

bool scanEntityTag(std::string_view text, std::string_view& tag, std::string_view& rest) {
  const std::string_view s = text::trim(text, text::kBlanksAndLineEnds);
  std::size_t i = 0;
  if (s.substr(0, 2) == "W/") i = 2;
  // The subtraction cannot wrap: i is 2 only when two characters were matched.
  if (s.size() - i < 2 || s[i] != '"') return false;
  for (std::size_t j = i + 1; j < s.size(); ++j) {
    const auto c = static_cast<unsigned char>(s[j]);
    if (c == '"') {
      tag = s.substr(0, j + 1);
      rest = s.substr(j + 1);
      return true;
    }
    if (!isEtagChar(c)) return false;
  }
  return false;
}

ConditionResult checkIfMatch(std::string_view value) {
  if (value.empty()) return ConditionResult::none;
  return walkTagList(value) == ListEnd::star ? ConditionResult::met : ConditionResult::failed;
}

ConditionResult checkIfNoneMatch(std::string_view value) {
  if (value.empty()) return ConditionResult::none;
  return walkTagList(value) == ListEnd::star ? ConditionResult::failed : ConditionResult::met;
}

ConditionResult checkIfUnmodifiedSince(std::string_view value, platform::Timestamp modTime) {
  if (value.empty() || isUnknownTime(modTime)) return ConditionResult::none;
  const auto date = parseHttpDate(value);
  if (!date) return ConditionResult::none;
  // A file changed at 100.9 s counts as 100, so a client that sends back second 100 still meets
  // the condition.
  return wholeSeconds(modTime) <= *date ? ConditionResult::met : ConditionResult::failed;
}

ConditionResult checkIfModifiedSince(http::Method method, std::string_view value, platform::Timestamp modTime) {
  if (!isGetOrHead(method) || value.empty() || isUnknownTime(modTime)) return ConditionResult::none;
  const auto date = parseHttpDate(value);
  if (!date) return ConditionResult::none;
  return wholeSeconds(modTime) <= *date ? ConditionResult::failed : ConditionResult::met;
}

ConditionResult checkIfRange(http::Method method, std::string_view value, platform::Timestamp modTime) {
  if (!isGetOrHead(method) || value.empty()) return ConditionResult::none;
  std::string_view tag, rest;
  // An entity tag would need a strong match against ours, and we have none.
  if (scanEntityTag(value, tag, rest)) return ConditionResult::failed;
  // Just the year-one time is refused here; an epoch time goes on to the comparison and can match.
  if (modTime.seconds == kYearOneSeconds && modTime.nanos == 0) return ConditionResult::failed;
  const auto date = parseHttpDate(value);
  // Unlike the other date checks, an unreadable date fails here, which costs the client its range
  // but not the reply.
  if (!date) return ConditionResult::failed;
  return *date == wholeSeconds(modTime) ? ConditionResult::met : ConditionResult::failed;
}

PreconditionDecision evaluatePreconditions(http::Method method, const ConditionalFields& fields,
                                           platform::Timestamp modTime) {
  ConditionResult r = checkIfMatch(fields.ifMatch);
  // The date is consulted only when If-Match has no say; a met If-Match overrides it.
  if (r == ConditionResult::none) r = checkIfUnmodifiedSince(fields.ifUnmodifiedSince, modTime);
  if (r == ConditionResult::failed) return {PreconditionOutcome::preconditionFailed, {}};

  switch (checkIfNoneMatch(fields.ifNoneMatch)) {
    case ConditionResult::failed:
      return {isGetOrHead(method) ? PreconditionOutcome::notModified : PreconditionOutcome::preconditionFailed, {}};
    case ConditionResult::none:
      // Reached only without If-None-Match; the check yields none for methods other than GET and
      // HEAD, so they never get notModified here.
      if (checkIfModifiedSince(method, fields.ifModifiedSince, modTime) == ConditionResult::failed) {
        return {PreconditionOutcome::notModified, {}};
      }
      break;
    case ConditionResult::met:
      break;
  }

  std::string_view range = fields.range;
  // A failed If-Range drops the range and still proceeds; none, as without the field, keeps it.
  if (!range.empty() && checkIfRange(method, fields.ifRange, modTime) == ConditionResult::failed) range = {};
  return {PreconditionOutcome::proceed, range};
}

}  // namespace sitebox::site
