#include "site/multipart.h"

#include <string>

namespace sitebox::site {

asio::awaitable<std::error_code> writeMultipartBody(const std::vector<ByteRange>& ranges, std::string_view type,
                                                    std::int64_t size, std::string_view boundary,
                                                    SiteEntry& content, ByteSink& sink) {
  bool first = true;
  std::string head;  // one buffer serves every part
  for (const ByteRange& range : ranges) {
    head.clear();
    appendPartHead(head, first, boundary, range, type, size);
    if (auto ec = co_await sink.write(head)) co_return ec;
    if (auto ec = co_await sink.copy(content, range.start, range.length)) co_return ec;
    first = false;
  }
  head.clear();
  appendMultipartCloser(head, boundary);
  co_return co_await sink.write(head);
}

}  // namespace sitebox::site
