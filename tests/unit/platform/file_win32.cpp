// Windows-only parts of the File contract.
#include <gtest/gtest.h>

#include "platform/files.h"

namespace sitebox::platform {
namespace {

TEST(FileWin32, DevicesAreNotFoundAndNeverBlock) {
  // A console or device handle could wait forever on a read.
  for (const char* device : {"\\\\.\\NUL", "NUL"}) {
    File f;
    EXPECT_EQ(classifyError(File::open(device, f)), ErrorClass::notFound) << device;
    EXPECT_FALSE(f.isOpen()) << device;
  }
}

TEST(FileWin32, DosDeviceNamesComeFromNtdll) {
  EXPECT_TRUE(isDosDeviceName("con"));
  EXPECT_TRUE(isDosDeviceName("NUL"));
  EXPECT_FALSE(isDosDeviceName("a.txt"));
  EXPECT_FALSE(isDosDeviceName("console"));
  EXPECT_EQ(pathSeparator(), '\\');
}

}  // namespace
}  // namespace sitebox::platform
