#include "site/multipart.h"

namespace sitebox::site {

MultipartBody::MultipartBody(std::vector<ByteRange> ranges, std::string type, std::int64_t size,
                             std::string boundary, platform::File file)
    : ranges_(std::move(ranges)),
      type_(std::move(type)),
      size_(size),
      boundary_(std::move(boundary)),
      file_(std::move(file)) {}

bool MultipartBody::next(http::BodyPiece& out) {
  // A head is given only after the range before it: the service has put the
  // previous head on the wire by then, so one string serves them all.
  if (nextRange_ < ranges_.size()) {
    const ByteRange& r = ranges_[nextRange_];
    if (!headGiven_) {
      head_.clear();
      appendPartHead(head_, nextRange_ == 0, boundary_, r, type_, size_);
      out = {head_};
    } else {
      out = {{}, &file_, r.start, r.length};
      ++nextRange_;
    }
    headGiven_ = !headGiven_;
    return true;
  }
  if (closed_) return false;
  closed_ = true;
  head_.clear();
  appendMultipartCloser(head_, boundary_);
  out = {head_};
  return true;
}

}  // namespace sitebox::site
