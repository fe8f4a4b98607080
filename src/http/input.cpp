#include "http/input.h"

#include <asio/error.hpp>
#include <cassert>
#include <cstring>

#include "http/request_reader.h"

namespace sitebox::http {

void Input::consume(std::size_t n) {
  assert(n <= static_cast<std::size_t>(end_ - begin_));
  begin_ = static_cast<std::uint16_t>(begin_ + n);
  if (begin_ == end_) begin_ = end_ = 0;
}

std::span<char> Input::room() {
  char* buf = buffer_.data();
  if (end_ == kSize && begin_ > 0) {
    std::memmove(buf, buf + begin_, end_ - begin_);
    end_ = static_cast<std::uint16_t>(end_ - begin_);
    begin_ = 0;
  }
  std::size_t room = kSize - end_;
  // Every reader consumes what it is given before it asks for more.
  assert(room > 0);
  if (budget_ > 0 && static_cast<std::int64_t>(room) > budget_) room = static_cast<std::size_t>(budget_);
  return {buf + end_, room};
}

std::error_code Input::took(const ReadResult& r) {
  end_ = static_cast<std::uint16_t>(end_ + r.count);
  if (budget_ > 0) budget_ -= static_cast<std::int32_t>(r.count);
  if (r.error) ended_ = r.error;
  if (r.count == 0 && !r.error) ended_ = asio::error::eof;  // no progress is the end
  return r.count > 0 ? std::error_code{} : ended_;
}

std::error_code Input::fillArrived() {
  if (ended_) return ended_;
  if (budget_ == 0) return asio::error::eof;
  const ReadResult r = transport_.readNow(room());
  if (r.error == asio::error::would_block) return r.error;
  return took(r);
}

platform::Awaitable<std::error_code> Input::fill() {
  if (ended_) co_return ended_;
  if (budget_ == 0) co_return asio::error::eof;
  const ReadResult r = co_await transport_.read(room());
  co_return took(r);
}

void Input::startHead() {
  // What is buffered counts against the budget: a head that is not whole
  // in it is made of it.
  budget_ = static_cast<std::int32_t>(kHeadBudget) - (end_ - begin_);
  assert(budget_ > 0);
}

}  // namespace sitebox::http
