// The conditional request fields of RFC 9110 section 13, evaluated over plain
// values. This server sends no entity tags, so a listed tag never matches.
#pragma once

#include <optional>
#include <string_view>

#include "http/request_info.h"
#include "platform/files.h"

namespace sitebox::site {

enum class ConditionResult { none, met, failed };

// The zero point in time (0001-01-01 00:00:00 UTC) or the Unix epoch: the
// file system gave no usable modification time.
bool isUnknownTime(platform::Timestamp t);

// An entity tag at the start of `text` (after optional whitespace): an
// optional "W/", then a quoted string of etagc characters (RFC 9110 section
// 8.8.3). On success `tag` holds it, "W/" included, and `rest` what follows.
bool scanEntityTag(std::string_view text, std::string_view& tag, std::string_view& rest);

ConditionResult checkIfMatch(std::string_view value);
ConditionResult checkIfUnmodifiedSince(std::string_view value, platform::Timestamp modTime);
ConditionResult checkIfNoneMatch(std::string_view value);
ConditionResult checkIfModifiedSince(http::Method method, std::string_view value, platform::Timestamp modTime);
ConditionResult checkIfRange(http::Method method, std::string_view value, platform::Timestamp modTime);

// The request fields that take part, each its first value (empty if absent).
struct ConditionalFields {
  std::string_view ifMatch{};
  std::string_view ifUnmodifiedSince{};
  std::string_view ifNoneMatch{};
  std::string_view ifModifiedSince{};
  std::string_view ifRange{};
  std::string_view range{};
};

enum class PreconditionOutcome { proceed, notModified, preconditionFailed };

struct PreconditionDecision {
  PreconditionOutcome outcome = PreconditionOutcome::proceed;
  std::string_view rangeText;  // for `proceed`: the Range value still in force
};

// The evaluation order of RFC 9110 section 13.2.2.
PreconditionDecision evaluatePreconditions(http::Method method, const ConditionalFields& fields,
                                           platform::Timestamp modTime);

}  // namespace sitebox::site
