// The two ways the Windows build sends a file's bytes to a socket, and the
// choice between them that sendFileToSocket makes.
#pragma once

#include "platform/socket_send.h"

namespace sitebox::platform::win32 {

// Reads at explicit offsets into pooled 64 KiB buffers and sends each block
// with an overlapped WSASend through the completion port.
Awaitable<FileSendResult> sendThroughBuffers(Socket& socket, File& file, std::int64_t offset,
                                                   std::int64_t count);

// TransmitFile through the completion port: no copy through our buffers,
// but client editions of Windows run at most two such calls at a time,
// system-wide, and queue the rest.
Awaitable<FileSendResult> sendWithTransmitFile(Socket& socket, File& file, std::int64_t offset,
                                                     std::int64_t count);

// True on server editions of Windows, where TransmitFile has no such limit;
// true everywhere in a build made with SITEBOX_FORCE_TRANSMIT_FILE, which
// the tests of that path use (client editions and Wine never take it).
bool useTransmitFile();

}  // namespace sitebox::platform::win32
