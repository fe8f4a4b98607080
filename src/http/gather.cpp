#include "http/gather.h"

namespace sitebox::http {

void Gather::addChunkSize(std::int64_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  assert(sizeLines_ < kParts / 3);
  char* end = sizeRoom_.data() + ++sizeLines_ * kSizeLine;
  char* p = end;
  *--p = '\n';
  *--p = '\r';
  for (auto v = static_cast<std::uint64_t>(size); v != 0; v >>= 4) *--p = kHex[v & 15];
  add(std::string_view(p, static_cast<std::size_t>(end - p)));
}

}  // namespace sitebox::http
