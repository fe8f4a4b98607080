/*
 * Checks how a child's environment list is built: names are compared without regard to case, the
 * last duplicate wins, and a system root entry is added at the end if none is present.
 */
#include "launcher/launch_environment.h"

#include <gtest/gtest.h>

namespace sitebox::launcher {
namespace {

using Entries = std::vector<std::string>;

TEST(LaunchEnvironment, LastOfEqualNamesRemainsInItsPlace) {
  // Path, PATH and path count as one name, so only the fifth entry stays, after SystemRoot.
  EXPECT_EQ(launchEnvironment({"Path=a", "TEMP=t", "PATH=b", "SystemRoot=C:\\Windows", "path=c"}, std::nullopt),
            (Entries{"TEMP=t", "SystemRoot=C:\\Windows", "path=c"}));
}

TEST(LaunchEnvironment, SystemRootAppendedWhenMissing) {
  EXPECT_EQ(launchEnvironment({"A=1"}, std::string("C:\\Windows")), (Entries{"A=1", "SYSTEMROOT=C:\\Windows"}));
  // With no value known, the entry is still added, but empty.
  EXPECT_EQ(launchEnvironment({}, std::nullopt), (Entries{"SYSTEMROOT="}));
  EXPECT_EQ(launchEnvironment({"systemroot=X"}, std::string("Y")), (Entries{"systemroot=X"}));
}

TEST(LaunchEnvironment, DriveFoldersAndOddEntries) {
  // "=C:" and "=D:" are different names; the leading '=' is part of the name.
  EXPECT_EQ(launchEnvironment({"=C:=C:\\a", "=D:=D:\\", "=c:=C:\\b", "NOEQUALS", "noequals", "E=", "\xff\xfe=1"},
                              std::string("R")),
            (Entries{"=D:=D:\\", "=c:=C:\\b", "noequals", "E=", "\xff\xfe=1", "SYSTEMROOT=R"}));
}

TEST(EnvironmentName, UpToFirstEqualsAfterTheFirstCharacter) {
  EXPECT_EQ(environmentName("A=b=c"), "A");
  EXPECT_EQ(environmentName("=C:=C:\\"), "=C:");
  // The search for '=' starts at the second character, so a lone '=' is itself the name.
  EXPECT_EQ(environmentName("="), "=");
  EXPECT_EQ(environmentName("X"), "X");
  EXPECT_EQ(environmentName(""), "");
}

}  // namespace
}  // namespace sitebox::launcher
