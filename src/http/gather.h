// The parts of a connection's next write: the head, body bytes, chunk
// framing, and file ranges small enough to be read into its room, so that a
// small reply leaves in one system call. The room is taken from the
// thread's pool only when a piece needs it.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "http/reply.h"
#include "platform/buffer_pool.h"

namespace sitebox::platform { class File; }

namespace sitebox::http {

class Gather {
 public:
  static constexpr std::size_t kParts = 16;
  static constexpr std::size_t kRoom = Reply::kBodyBufferSize;
  // A chunk-size line: up to 16 hexadecimal digits and CR LF.
  static constexpr std::size_t kSizeLine = 18;

  explicit Gather(bool chunked) : chunked_(chunked) {}

  // Whether a file range of `count` bytes is read into the room rather
  // than sent by the zero-copy call: when it fits an empty room.
  bool small(std::int64_t count) const { return count <= static_cast<std::int64_t>(kRoom - framing()); }
  // Room for one more piece, its framing and the last chunk, with `bytes`
  // of it read into the room.
  bool fits(std::int64_t bytes) const {
    return count_ + (chunked_ ? 4 : 1) <= kParts && used_ + framing() + static_cast<std::size_t>(bytes) <= kRoom;
  }
  void add(std::string_view part) {
    assert(count_ < kParts);
    if (!part.empty()) parts_[count_++] = part;
  }
  // Reads up to `count` bytes of `file` from `offset` into the room and
  // adds them; gives how many came.
  std::int64_t addFrom(platform::File& file, std::int64_t offset, std::int64_t count);
  // RFC 9112 section 7.1: the chunk's size in hexadecimal and CR LF.
  void addChunkSize(std::int64_t size);
  bool empty() const { return count_ == 0; }
  // What was gathered, for one write; the gathering starts again after it.
  std::span<std::string_view> take() {
    used_ = 0;
    return {parts_.data(), std::exchange(count_, 0)};
  }

 private:
  std::size_t framing() const { return chunked_ ? kSizeLine : 0; }

  const bool chunked_;
  std::array<std::string_view, kParts> parts_;
  std::size_t count_ = 0;
  platform::PooledBuffer<kRoom> room_;
  std::size_t used_ = 0;
};

}  // namespace sitebox::http
