// The parts of a connection's next write: the head, body bytes and chunk
// framing, gathered so that a reply in memory leaves in as few system calls
// as the parts allow.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

namespace sitebox::http {

class Gather {
 public:
  static constexpr std::size_t kParts = 16;
  // A chunk-size line: up to 16 hexadecimal digits and CR LF.
  static constexpr std::size_t kSizeLine = 18;

  explicit Gather(bool chunked) : chunked_(chunked) {}

  // Room for one more piece with its framing, and the last chunk after it.
  bool fits() const { return count_ + (chunked_ ? 4 : 1) <= kParts; }
  void add(std::string_view part) {
    assert(count_ < kParts);
    if (!part.empty()) parts_[count_++] = part;
  }
  // RFC 9112 section 7.1: the chunk's size in hexadecimal and CR LF.
  void addChunkSize(std::int64_t size);
  bool empty() const { return count_ == 0; }
  // What was gathered, for one write; the gathering starts again after it.
  std::span<std::string_view> take() {
    sizeLines_ = 0;
    return {parts_.data(), std::exchange(count_, 0)};
  }

 private:
  const bool chunked_;
  std::array<std::string_view, kParts> parts_;
  std::size_t count_ = 0;
  // A chunk takes three parts (its size, its bytes, CR LF): at most this
  // many size lines stand in one write.
  std::array<char, kParts / 3 * kSizeLine> sizeRoom_;
  std::size_t sizeLines_ = 0;
};

}  // namespace sitebox::http
