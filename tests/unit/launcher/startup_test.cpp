/*
 * Fixes the exact console wording of the launcher and the values that go into it: the listen
 * address, the URL built from it and the site folder beside the executable. The texts are compared
 * byte for byte, so a changed space or line feed fails.
 */
#include "launcher/startup.h"

#include <gtest/gtest.h>

namespace sitebox::launcher {
namespace {

TEST(Startup, AddressAndUrl) {
  EXPECT_EQ(listenAddress(port), "127.0.0.1:8080");
  EXPECT_EQ(serverUrl(listenAddress(port)), "http://127.0.0.1:8080");
}

TEST(Startup, ConsoleTextsAreExact) {
  EXPECT_EQ(executablePathFailureText("Access denied."), "Error finding executable path: Access denied.\n");
  EXPECT_EQ(folderMissingText(), "Error: 'public_html' folder not found next to executable.\n");
  EXPECT_EQ(expectedAtText("C:\\Tools\\Site\\public_html"), "Expected at: C:\\Tools\\Site\\public_html\n");
  // Each piece ends with its own line feed, so joining them needs no separator, and emptyLineText
  // adds the blank line.
  EXPECT_EQ(startingText("http://127.0.0.1:8080") + stopHintText() + emptyLineText(),
            "Starting server at http://127.0.0.1:8080\nPress Ctrl+C to stop the server.\n\n");
  EXPECT_EQ(serverFailureText("listen tcp 127.0.0.1:8080: bind: winapi error #10048"),
            "Error starting server: listen tcp 127.0.0.1:8080: bind: winapi error #10048\n");
  EXPECT_EQ(portInUseText(8080), "Port 8080 might be in use. Close other instances and try again.\n");
}

TEST(Startup, PublicDirBesideExecutable) {
  EXPECT_EQ(publicDirBeside("C:\\Tools\\Site\\server.exe", PathStyle::windows), "C:\\Tools\\Site\\public_html");
  // At the root of a share, the host and share names must both survive when the file name is
  // removed.
  EXPECT_EQ(publicDirBeside("\\\\HOST\\SHARE\\server.exe", PathStyle::windows), "\\\\HOST\\SHARE\\public_html");
  EXPECT_EQ(publicDirBeside("/opt/site/sitebox", PathStyle::posix), "/opt/site/public_html");
}

}  // namespace
}  // namespace sitebox::launcher
