#include "site/multipart.h"

namespace sitebox::site {

asio::awaitable<std::error_code> writeMultipartBody(const std::vector<ByteRange>& ranges, std::string_view type,
                                                    std::int64_t size, std::string_view boundary,
                                                    SiteEntry& content, ByteSink& sink) {
  bool first = true;
  for (const ByteRange& range : ranges) {
    if (auto ec = co_await sink.write(partHead(first, boundary, range, type, size))) co_return ec;
    if (auto ec = co_await sink.copy(content, range.start, range.length)) co_return ec;
    first = false;
  }
  co_return co_await sink.write(multipartCloser(boundary));
}

}  // namespace sitebox::site
