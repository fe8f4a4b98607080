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
// the file; the closer after the last part. What the body keeps at once is
// one part head, however many ranges the request named. The body owns the
// file until it is sent.
class MultipartBody final : public http::BodySource {
 public:
  MultipartBody(std::vector<ByteRange> ranges, std::string type, std::int64_t size, std::string boundary,
                platform::File file);

  bool next(http::BodyPiece& out) override;

 private:
  std::vector<ByteRange> ranges_;
  std::string type_;
  std::int64_t size_;
  std::string boundary_;
  platform::File file_;
  std::size_t nextRange_ = 0;
  bool headGiven_ = false;  // the next range's head has been given, its bytes not
  bool closed_ = false;     // the closer has been given
  std::string head_;        // the part head or closer last given
};

}  // namespace sitebox::site
