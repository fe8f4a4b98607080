// Sending on a connection's socket where systems differ: the zero-copy
// file-to-socket send, and the flag that holds back a short segment.
#pragma once

#include <cstdint>
#include <system_error>

#include "platform/awaitable.h"
#include "platform/socket.h"

namespace sitebox::platform {

class File;

struct FileSendResult {
  std::int64_t sent = 0;  // bytes that really left; short when the file ended early
  std::error_code error;
  bool fileFailed = false;  // `error` is the file's: reading it failed
};

// Sends `count` bytes of `file` from `offset` to `socket` without passing
// them through the caller's buffers (sendfile on Linux; on Windows pooled
// reads and overlapped sends, or TransmitFile on server editions). A file
// that is shorter than expected ends the send early with no error; a file
// that cannot be read ends it with the read's error and `fileFailed`. The
// socket is non-blocking, as every connection's is from its start.
Awaitable<FileSendResult> sendFileToSocket(Socket& socket, File& file, std::int64_t offset,
                                                 std::int64_t count);

// The send flag that tells the system more bytes follow at once (MSG_MORE), or 0.
int moreDataFlag();

// How far what was sent on `socket` has got once its sending side is shut:
// `delivered` when the peer has acknowledged every byte and the end of the
// stream, `pending` before that, `unknown` where the system cannot tell.
enum class Delivery { delivered, pending, unknown };
Delivery deliveryOf(Socket& socket);

}  // namespace sitebox::platform
