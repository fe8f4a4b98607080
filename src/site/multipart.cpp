#include "site/multipart.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <string_view>

namespace sitebox::site {

MultipartBody::MultipartBody(std::vector<ByteRange> ranges, std::string type, std::int64_t size,
                             std::string boundary, platform::File file)
    : ranges_(std::move(ranges)),
      type_(std::move(type)),
      size_(size),
      boundary_(std::move(boundary)),
      file_(std::move(file)) {}

bool MultipartBody::next(http::BodyPieces& out) {
  if (nextRange_ > ranges_.size()) return false;  // the closer has been given
  const std::size_t first = nextRange_;
  const std::size_t parts = std::min(kPartsPerBatch, ranges_.size() - first);
  const bool last = first + parts == ranges_.size();
  // The heads are written first and pointed to after, so that heads_ no
  // longer moves while the pieces point into it.
  heads_.clear();
  std::array<std::size_t, kPartsPerBatch + 2> at{};
  for (std::size_t i = 0; i < parts; ++i) {
    at[i] = heads_.size();
    appendPartHead(heads_, first + i == 0, boundary_, ranges_[first + i], type_, size_);
  }
  at[parts] = heads_.size();
  if (last) appendMultipartCloser(heads_, boundary_);
  at[parts + 1] = heads_.size();
  const std::string_view heads(heads_);
  bool added = true;
  for (std::size_t i = 0; i < parts; ++i) {
    const ByteRange& r = ranges_[first + i];
    added = added && out.add({heads.substr(at[i], at[i + 1] - at[i])}) && out.add({{}, &file_, r.start, r.length});
  }
  if (last) added = added && out.add({heads.substr(at[parts], at[parts + 1] - at[parts])});
  assert(added);  // a batch is sized to hold its parts and the closer
  (void)added;
  nextRange_ = last ? ranges_.size() + 1 : first + parts;
  return !last;
}

}  // namespace sitebox::site
