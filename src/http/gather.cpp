#include "http/gather.h"

#include "platform/files.h"

namespace sitebox::http {

std::int64_t Gather::addFrom(platform::File& file, std::int64_t offset, std::int64_t count) {
  char* into = room_.data() + used_;
  std::int64_t got = 0;
  while (got < count) {
    std::size_t k = 0;
    if (file.readAt(offset + got, into + got, static_cast<std::size_t>(count - got), k) || k == 0) break;
    got += static_cast<std::int64_t>(k);
  }
  used_ += static_cast<std::size_t>(got);
  add(std::string_view(into, static_cast<std::size_t>(got)));
  return got;
}

void Gather::addChunkSize(std::int64_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  char* end = room_.data() + used_ + kSizeLine;
  char* p = end;
  *--p = '\n';
  *--p = '\r';
  for (auto v = static_cast<std::uint64_t>(size); v != 0; v >>= 4) *--p = kHex[v & 15];
  used_ += kSizeLine;
  add(std::string_view(p, static_cast<std::size_t>(end - p)));
}

}  // namespace sitebox::http
