// The file-to-socket send over a real loopback connection, on both platforms
// (sendfile natively; pooled reads and overlapped sends under Wine).
#include "platform/socket_send.h"

#include "file_send_cases.h"

namespace sitebox::platform::testing {
namespace {

TEST_F(FileSendTest, SendsTheRangeAskedForAndStopsShortAtTheEnd) {
  sendsTheRangeAskedForAndStopsShortAtTheEnd(sendFileToSocket);
}

TEST_F(FileSendTest, OffsetsPastFourGibibytes) { offsetsPastFourGibibytes(sendFileToSocket); }

}  // namespace
}  // namespace sitebox::platform::testing
