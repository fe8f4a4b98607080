// Windows-only process set-up.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/system.h"

namespace sitebox::platform {
namespace {

TEST(SystemWin32, PrepareProcessFailsCriticalErrorsAndKeepsInheritedFlags) {
  const UINT original = GetErrorMode();
  // A flag the parent might have set: it must survive.
  SetErrorMode(SEM_NOGPFAULTERRORBOX);
  prepareProcess();
  const UINT mode = GetErrorMode();
  SetErrorMode(original);
  EXPECT_TRUE(mode & SEM_FAILCRITICALERRORS) << mode;
  EXPECT_TRUE(mode & SEM_NOGPFAULTERRORBOX) << mode;
}

}  // namespace
}  // namespace sitebox::platform
