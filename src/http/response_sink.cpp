// Placeholder until reply framing is built.
#include "http/response_sink.h"

namespace sitebox::http {
namespace {
HeaderMap& placeholderHeaders() {
  static thread_local HeaderMap map;
  return map;
}
}  // namespace
HeaderMap& ResponseSink::header() { return placeholderHeaders(); }
void ResponseSink::writeStatus(int) {}
asio::awaitable<WriteResult> ResponseSink::write(std::string_view bytes) {
  co_return WriteResult{static_cast<std::int64_t>(bytes.size()), {}};
}
asio::awaitable<WriteResult> ResponseSink::writeFile(platform::File&, std::int64_t, std::int64_t count) {
  co_return WriteResult{count, {}};
}
}  // namespace sitebox::http
