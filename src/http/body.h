// A reply body as the service sends it: pieces that are bytes or ranges of
// an open file, handed over one at a time. A handler decides the body; the
// connection frames it and puts it on the wire.
#pragma once

#include <cstddef>
#include <cstdint>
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

// A body made while it is sent (a multipart body), a piece at a time, so
// that what a producer holds stays at one piece however long the body is.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Gives the next piece; false once the body is complete. The bytes of a
  // piece must stay valid until the next file piece has been given: the
  // service puts all it has gathered on the wire before a file's bytes.
  virtual bool next(BodyPiece& out) = 0;
};

}  // namespace sitebox::http
