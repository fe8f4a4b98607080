#include "site/content_delivery.h"

#include <charconv>
#include <memory>
#include <string>
#include <vector>

#include "http/http_date.h"
#include "http/service_log.h"
#include "site/byte_ranges.h"
#include "site/content_types.h"
#include "site/error_replies.h"
#include "site/multipart.h"
#include "site/sniff.h"

namespace sitebox::site {

namespace {

constexpr std::size_t kSniffLength = 512;

// Reads `count` bytes of `file` from `offset` into `into`, or fewer when the
// file ends first; `got` tells how many.
std::error_code readInto(const platform::File& file, std::int64_t offset, char* into, std::size_t count,
                         std::size_t& got) {
  got = 0;
  while (got < count) {
    std::size_t n = 0;
    if (const std::error_code ec = file.readAt(offset + static_cast<std::int64_t>(got), into + got, count - got, n)) {
      return ec;
    }
    if (n == 0) break;
    got += n;
  }
  return {};
}

// The type from the name's extension, else from the first bytes of the
// content. They are read at their offsets, so the body is later sent from
// wherever it starts with nothing to rewind.
std::error_code contentTypeOf(std::string_view name, const platform::File& content, std::string_view& type) {
  const std::size_t dot = name.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
  type = lookupExtensionType(extension);
  if (!type.empty()) return {};
  char sample[kSniffLength];
  std::size_t got = 0;
  const std::error_code ec = readInto(content, 0, sample, sizeof sample, got);
  if (!ec) type = sniffContentType(std::string_view(sample, got));
  return ec;
}

// A read that fails before anything of the reply is decided is answered as
// the server's failure, not as content.
void sendReadFailure(http::Reply& response, const platform::File& file, std::error_code error) {
  http::logFileTrouble("reading", file.path(), error);
  const ErrorReply reply = errorReplyFor(OpenErrorKind::other);
  sendSiteErrorReply(response, reply.text, reply.status);
}

// Sum of the range lengths, or -1 once it passes `limit`: a field of many
// ranges must not overflow the sum.
std::int64_t totalLength(const std::vector<ByteRange>& ranges, std::int64_t limit) {
  std::int64_t total = 0;
  for (const ByteRange& r : ranges) {
    if (r.length > limit - total) return -1;
    total += r.length;
  }
  return total;
}

// The first value of each field the preconditions and the Range step read,
// gathered in one pass over the request's fields.
ConditionalFields conditionalFieldsOf(const http::HeaderMap& fields) {
  ConditionalFields c;
  bool seen[6] = {};
  fields.forEach([&](std::string_view name, std::string_view value) {
    auto take = [&](int i, std::string_view& slot) {
      if (!seen[i]) slot = value;
      seen[i] = true;
    };
    if (name == "If-Match") {
      take(0, c.ifMatch);
    } else if (name == "If-Unmodified-Since") {
      take(1, c.ifUnmodifiedSince);
    } else if (name == "If-None-Match") {
      take(2, c.ifNoneMatch);
    } else if (name == "If-Modified-Since") {
      take(3, c.ifModifiedSince);
    } else if (name == "If-Range") {
      take(4, c.ifRange);
    } else if (name == "Range") {
      take(5, c.range);
    }
  });
  return c;
}

void setDecimal(http::Reply& response, http::FieldName field, std::int64_t value) {
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  response.header().set(field, std::string_view(text, static_cast<std::size_t>(end - text)));
}

}  // namespace

void addLastModified(http::Reply& response, platform::Timestamp modTime) {
  if (isUnknownTime(modTime)) return;
  const std::int64_t seconds = modTime.nanos < 0 ? modTime.seconds - 1 : modTime.seconds;
  char text[http::kHttpDateSize];
  http::formatHttpDate(seconds, text);
  const std::string_view value(text, sizeof text);
  response.header().set("Last-Modified", value);
}

ConditionResult testIfModifiedSince(const http::RequestInfo& request, platform::Timestamp modTime) {
  return checkIfModifiedSince(request.methodId, request.header.get("If-Modified-Since"), modTime);
}

void sendNotModifiedReply(http::Reply& response) {
  // RFC 9110 section 15.4.5: a 304 describes no body. Last-Modified stays,
  // as there is no entity tag that would make it redundant. Content-Type and
  // Content-Length go too: the reply drops them from every 304.
  response.header().del("Content-Encoding");
  response.writeStatus(304);
}

void deliverContent(http::Reply& response, const http::RequestInfo& request, std::string_view name,
                    platform::Timestamp modTime, std::int64_t size, SiteEntry& content) {
  addLastModified(response, modTime);

  const PreconditionDecision decision =
      evaluatePreconditions(request.methodId, conditionalFieldsOf(request.header), modTime);
  switch (decision.outcome) {
    case PreconditionOutcome::notModified:
      sendNotModifiedReply(response);
      return;
    case PreconditionOutcome::preconditionFailed:
      response.writeStatus(412);
      return;
    case PreconditionOutcome::proceed:
      break;
  }

  std::string_view type;
  if (const std::error_code ec = contentTypeOf(name, content.file(), type)) {
    sendReadFailure(response, content.file(), ec);
    return;
  }
  response.header().set("Content-Type", type);

  RangeParse parsed = parseRangeField(decision.rangeText, size);
  if (parsed.error == RangeError::noOverlap && size > 0) {
    response.header().set("Content-Range", "bytes */" + std::to_string(size));
    sendSiteErrorReply(response, rangeErrorText(parsed.error), 416);
    return;
  }
  if (parsed.error == RangeError::invalid) {
    sendSiteErrorReply(response, rangeErrorText(parsed.error), 416);
    return;
  }
  std::vector<ByteRange>& ranges = parsed.ranges;
  // Ranges that ask for more bytes than the file holds are answered with the
  // whole file (RFC 9110 section 14.2 lets a server ignore Range), which also
  // bounds the work one Range field can cause.
  if (totalLength(ranges, size) < 0) ranges.clear();
  // The framing of a multipart body around ranges of a file near 2^63 bytes
  // may not fit in a Content-Length; such a file is sent whole.
  const std::int64_t partsLength = ranges.size() > 1 ? multipartLength(ranges, type, size) : 0;
  if (partsLength < 0) ranges.clear();

  const bool isHead = request.is(http::Method::head);
  std::int64_t bodyLength = size;
  std::int64_t bodyStart = 0;
  if (ranges.size() == 1) {
    bodyLength = ranges[0].length;
    bodyStart = ranges[0].start;
  } else if (ranges.size() > 1) {
    bodyLength = partsLength;
  }
  // A body that fits one write is read now, while a failure can still be
  // answered as one rather than cut a reply that has begun.
  char small[http::Reply::kBodyBufferSize];
  std::size_t smallLength = 0;
  const bool readNow = !isHead && ranges.size() <= 1 && bodyLength <= static_cast<std::int64_t>(sizeof small);
  if (readNow) {
    if (const std::error_code ec =
            readInto(content.file(), bodyStart, small, static_cast<std::size_t>(bodyLength), smallLength)) {
      sendReadFailure(response, content.file(), ec);
      return;
    }
  }

  std::string boundary;
  if (ranges.size() == 1) {
    response.header().set("Content-Range", ranges[0].contentRange(size));
  } else if (ranges.size() > 1) {
    boundary = makeBoundary();
    response.header().set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  }
  response.header().set("Accept-Ranges", "bytes");
  setDecimal(response, "Content-Length", bodyLength);
  response.writeStatus(ranges.empty() ? 200 : 206);
  if (isHead) return;

  if (readNow) {
    // A file that has shrunk since its size was read gives fewer bytes: the
    // body is then short of its Content-Length, and the connection closes.
    response.append(std::string_view(small, smallLength));
  } else if (ranges.size() > 1) {
    // The reply takes the file over and sends its bytes once this returns.
    response.bodyFromSource(std::make_unique<MultipartBody>(std::move(ranges), std::string(type), size,
                                                            std::move(boundary), std::move(content.file())),
                            bodyLength);
  } else {
    response.bodyFromFile(std::move(content.file()), bodyStart, bodyLength);
  }
}

}  // namespace sitebox::site
