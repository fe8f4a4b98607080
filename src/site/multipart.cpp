#include "site/multipart.h"

#include <string>

namespace sitebox::site {

asio::awaitable<std::error_code> writeMultipartBody(const std::vector<ByteRange>& ranges, std::string_view type,
                                                    std::int64_t size, std::string_view boundary,
                                                    SiteEntry& content, ByteSink& sink) {
  bool first = true;
  std::string head;  // one buffer serves every part
  head.reserve(128 + boundary.size() + type.size());
  for (const ByteRange& range : ranges) {
    head.clear();
    appendPartHead(head, first, boundary, range, type, size);
    std::optional<std::error_code> now = sink.writeNow(head);
    if (!now) now = co_await sink.write(head);
    if (*now) co_return *now;
    now = sink.copyNow(content, range.start, range.length);
    if (!now) now = co_await sink.copy(content, range.start, range.length);
    if (*now) co_return *now;
    first = false;
  }
  head.clear();
  appendMultipartCloser(head, boundary);
  if (const std::optional<std::error_code> now = sink.writeNow(head)) co_return *now;
  co_return co_await sink.write(head);
}

}  // namespace sitebox::site
