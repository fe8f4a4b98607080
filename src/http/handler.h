#pragma once

#include "http/request_info.h"
#include "http/reply.h"

namespace sitebox::http {

// A request handler. It decides the reply, recording every outcome in the Reply
// without waiting for anything (a file body is a range of the open file,
// sent once the handler has returned), so it needs no coroutine of its own.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual void serve(const RequestInfo& request, Reply& response) = 0;
};

}  // namespace sitebox::http
