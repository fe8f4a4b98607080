// Which of the two file-send paths the build takes (file_send.h). One small
// file of its own, so the test build can link a second program whose only
// difference is this choice.
#include <windows.h>
#include <versionhelpers.h>

#include "platform/win32/file_send.h"

namespace sitebox::platform::win32 {

bool useTransmitFile() {
#if defined(SITEBOX_FORCE_TRANSMIT_FILE)
  return true;
#else
  static const bool server = IsWindowsServer();
  return server;
#endif
}

}  // namespace sitebox::platform::win32
