// A reply body as the service sends it: pieces that are bytes or ranges of
// an open file, handed over a bounded batch at a time. A handler decides the
// body; the connection frames it and puts it on the wire.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace sitebox::platform { class File; }

namespace sitebox::http {

// Bytes (file == nullptr), or `count` bytes of `file` from `offset`.
struct BodyPiece {
  std::string_view bytes;
  platform::File* file = nullptr;
  std::int64_t offset = 0;
  std::int64_t count = 0;

  std::int64_t size() const { return file ? count : static_cast<std::int64_t>(bytes.size()); }
};

// At most kCapacity pieces. A producer fills it until full() and goes on
// with the next batch; add() on a full batch is a producer's fault and is
// refused, never dropped in silence.
class BodyPieces {
 public:
  static constexpr std::size_t kCapacity = 8;

  bool full() const { return size_ == kCapacity; }
  bool empty() const { return size_ == 0; }
  // False (and an assertion in debug builds) when the batch is full.
  [[nodiscard]] bool add(const BodyPiece& piece) {
    assert(!full());
    if (full()) return false;
    pieces_[size_++] = piece;
    return true;
  }
  std::span<const BodyPiece> pieces() const { return {pieces_.data(), size_}; }
  void clear() { size_ = 0; }

 private:
  std::array<BodyPiece, kCapacity> pieces_{};
  std::size_t size_ = 0;
};

// A body made while it is sent (a multipart body): the service asks for the
// next batch only once the previous one is on the wire, so what a producer
// holds stays at one batch however long the body is.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Adds the next pieces to `out` (which is empty); true while more follow.
  // The pieces stay valid until the next call.
  virtual bool next(BodyPieces& out) = 0;
};

}  // namespace sitebox::http
