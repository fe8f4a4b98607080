/*
 * Writes chunk-size lines into the object's own buffer, since the gathered parts are only views.
 */
#include "http/gather.h"

#include "text/hex.h"

namespace sitebox::http {

void Gather::addChunkSize(std::int64_t size) {
  assert(sizeLines_ < kParts / 3);
  char* end = sizeRoom_.data() + ++sizeLines_ * kSizeLine;
  char* p = end;
  *--p = '\n';
  *--p = '\r';
  // Digits come lowest first, so they are written backwards: 26 gives "1a".
  for (auto v = static_cast<std::uint64_t>(size); v != 0; v >>= 4) *--p = text::hexDigit(static_cast<unsigned>(v & 15), text::HexCase::lower);
  add(std::string_view(p, static_cast<std::size_t>(end - p)));
}

}  // namespace sitebox::http
