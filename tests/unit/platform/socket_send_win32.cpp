// Both of Windows' file-send paths by name: Wine, a client edition, only ever
// takes the pooled one through sendFileToSocket, and TransmitFile is what
// server editions run.
#include "file_send_cases.h"
#include "platform/win32/file_send.h"

namespace sitebox::platform::testing {
namespace {

struct Path {
  const char* name;
  FileSender send;
};

class WindowsFileSendTest : public FileSendTest, public ::testing::WithParamInterface<Path> {};

TEST_P(WindowsFileSendTest, SendsTheRangeAskedForAndStopsShortAtTheEnd) {
  sendsTheRangeAskedForAndStopsShortAtTheEnd(GetParam().send);
}

TEST_P(WindowsFileSendTest, OffsetsPastFourGibibytes) { offsetsPastFourGibibytes(GetParam().send); }

INSTANTIATE_TEST_SUITE_P(Paths, WindowsFileSendTest,
                         ::testing::Values(Path{"TransmitFile", win32::sendWithTransmitFile},
                                           Path{"PooledReads", win32::sendThroughBuffers}),
                         [](const ::testing::TestParamInfo<Path>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sitebox::platform::testing
