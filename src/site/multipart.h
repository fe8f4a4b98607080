// A multipart/byteranges body (RFC 9110 section 14.6), made part by part
// while it is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "http/body.h"
#include "platform/files.h"
#include "site/byte_ranges.h"

namespace sitebox::site {

// Each part's opener and header lines, then the range's bytes straight from
// the file; the closer after the last part. A batch holds a few parts, so
// what the body keeps at once is a few part heads, however many ranges the
// request named. The body owns the file until it is sent.
class MultipartBody final : public http::BodySource {
 public:
  MultipartBody(std::vector<ByteRange> ranges, std::string type, std::int64_t size, std::string boundary,
                platform::File file);

  bool next(http::BodyPieces& out) override;

 private:
  // Parts in a batch: each is a head and a range, and the closer needs one more.
  static constexpr std::size_t kPartsPerBatch = (http::BodyPieces::kCapacity - 1) / 2;

  std::vector<ByteRange> ranges_;
  std::string type_;
  std::int64_t size_;
  std::string boundary_;
  platform::File file_;
  std::size_t nextRange_ = 0;
  std::string heads_;  // the part heads of the batch last given
};

}  // namespace sitebox::site
