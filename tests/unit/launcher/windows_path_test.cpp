/*
 * Covers path handling done purely on text, with the style passed in, so Windows rules can be
 * checked on any system. volumeName finds the prefix that ".." may not climb above, cleanPath
 * normalises the rest, and directoryOf and joinPath are chained to get from the executable to the
 * folder beside it. Windows is the style used when none is given; the last test repeats the main
 * rules for POSIX.
 */
#include "launcher/windows_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sitebox::launcher {
namespace {

struct Case {
  std::string in;
  std::string out;
};

// The prefix is a drive, a host with its share, or a device form that may itself hold a drive or
// UNC share. Slashes come back as backslashes, but letter case is kept. An incomplete "\\HOST"
// counts as a volume in full.
TEST(WindowsPath, VolumeName) {
  const std::vector<Case> cases = {
      {"C:\\Tools\\server.exe", "C:"},
      {"c:", "c:"},
      {"C:relative", "C:"},
      {"\\\\HOST\\SHARE\\web\\server.exe", "\\\\HOST\\SHARE"},
      {"//HOST/SHARE/web", "\\\\HOST\\SHARE"},
      {"\\\\HOST\\SHARE", "\\\\HOST\\SHARE"},
      {"\\\\HOST", "\\\\HOST"},
      {"\\\\?\\C:\\Tools\\server.exe", "\\\\?\\C:"},
      {"\\\\.\\C:\\x", "\\\\.\\C:"},
      {"\\??\\C:\\x", "\\??\\C:"},
      {"\\\\?\\C:", "\\\\?\\C:"},
      {"\\\\.\\UNC\\HOST\\SHARE\\dir\\x", "\\\\.\\UNC\\HOST\\SHARE"},
      {"//./unc/host/share/x", "\\\\.\\unc\\host\\share"},
      {"\\\\.\\UNC\\HOST", "\\\\.\\UNC\\HOST"},
      {"\\Tools\\server.exe", ""},
      {"server.exe", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(volumeName(c.in), c.out) << c.in;
  }
  // POSIX paths have no volume, so even a drive letter or a double slash gives length 0.
  EXPECT_EQ(volumeNameLength("C:\\x", PathStyle::posix), 0u);
  EXPECT_EQ(volumeNameLength("//host/share", PathStyle::posix), 0u);
}

// A ".." removes the name before it and disappears at a root, but stays in a relative path:
// "a/../../b" uses up "a" and keeps one "..". "C:" becomes "C:." because it means the current
// folder on that drive, not its root.
TEST(WindowsPath, Clean) {
  const std::vector<Case> cases = {
      {"", "."},
      {".", "."},
      {"a/b/../c", "a\\c"},
      {"a//b\\\\c/", "a\\b\\c"},
      {"./a/./b/.", "a\\b"},
      {"..", ".."},
      {"../../a", "..\\..\\a"},
      {"a/../../b", "..\\b"},
      {"\\..\\..\\a", "\\a"},
      {"/", "\\"},
      {"C:\\a\\..\\..\\b", "C:\\b"},
      {"C:\\", "C:\\"},
      {"C:", "C:."},
      {"C:a\\..\\..", "C:.."},
      {"\\\\HOST\\SHARE\\a\\..\\..\\b", "\\\\HOST\\SHARE\\b"},
      {"//?/C:/x/./y", "\\\\?\\C:\\x\\y"},
      // Dropping the "." must not turn a file name with a colon into a drive.
      {"./c:x", ".\\c:x"},
      {"a/../c:x", ".\\c:x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
  }
}

// The executable's folder and the site folder beside it, as printed in the
// missing-folder report.
TEST(WindowsPath, PublicDirBesideExecutable) {
  const std::vector<Case> cases = {
      {"C:\\Tools\\Site\\server.exe", "C:\\Tools\\Site\\public_html"},
      {"C:\\server.exe", "C:\\public_html"},
      {"C:/Tools//Site/./server.exe", "C:\\Tools\\Site\\public_html"},
      {"\\\\HOST\\SHARE\\web\\server.exe", "\\\\HOST\\SHARE\\web\\public_html"},
      {"\\\\HOST\\SHARE\\server.exe", "\\\\HOST\\SHARE\\public_html"},
      {"\\\\?\\C:\\Tools\\server.exe", "\\\\?\\C:\\Tools\\public_html"},
      {"\\\\?\\C:\\server.exe", "\\\\?\\C:\\public_html"},
      {"\\\\.\\UNC\\HOST\\SHARE\\web\\server.exe", "\\\\.\\UNC\\HOST\\SHARE\\web\\public_html"},
      {"Z:\\tmp\\caf\xC3\xA9\\sitebox.exe", "Z:\\tmp\\caf\xC3\xA9\\public_html"},
      {"C:server.exe", "C:public_html"},
  };
  for (const Case& c : cases) {
    // "C:server.exe" must stay relative to the drive's current folder, so no separator may appear
    // after the colon.
    EXPECT_EQ(joinPath(directoryOf(c.in), "public_html"), c.out) << c.in;
  }
  // A root keeps its trailing separator, while a deeper folder has none; joinPath has to accept
  // both without doubling it.
  EXPECT_EQ(directoryOf("\\\\HOST\\SHARE\\server.exe"), "\\\\HOST\\SHARE\\");
  EXPECT_EQ(directoryOf("\\\\HOST\\SHARE"), "\\\\HOST\\SHARE");
  EXPECT_EQ(directoryOf("C:\\server.exe"), "C:\\");
  EXPECT_EQ(directoryOf("server.exe"), ".");
}

TEST(WindowsPath, Join) {
  EXPECT_EQ(joinPath("C:\\Windows\\System32", "rundll32.exe"), "C:\\Windows\\System32\\rundll32.exe");
  EXPECT_EQ(joinPath("C:\\Windows\\", "rundll32"), "C:\\Windows\\rundll32");
  // Adding a backslash here would change the meaning from the drive's current folder to its root.
  EXPECT_EQ(joinPath("C:", "rundll32"), "C:rundll32");
  EXPECT_EQ(joinPath(".", "rundll32"), "rundll32");
  EXPECT_EQ(joinPath("bin/..", "rundll32"), "rundll32");
  // An empty folder adds no separator, which would otherwise make the result rooted.
  EXPECT_EQ(joinPath("", "rundll32"), "rundll32");
}

// Needs both a volume and a root: "C:Windows" lacks the root and "\Windows" lacks the volume. A
// bare "\\HOST\SHARE" counts as absolute without a further separator.
TEST(WindowsPath, IsAbsolute) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"C:\\Windows", true},      {"c:/Windows", true},          {"\\\\HOST\\SHARE\\x", true},
      {"\\\\HOST\\SHARE", true},  {"\\\\?\\C:\\x", true},        {"\\\\.\\UNC\\h\\s\\x", true},
      {"C:", false},              {"C:Windows", false},          {"\\Windows", false},
      {"/Windows", false},        {".", false},                  {"bin", false},
      {"", false},
  };
  for (const auto& [path, absolute] : cases) {
    EXPECT_EQ(isAbsolutePath(path), absolute) << path;
  }
}

TEST(PosixPath, SameRulesWithSlashOnly) {
  const PathStyle p = PathStyle::posix;
  EXPECT_EQ(cleanPath("/a//b/./../c/", p), "/a/c");
  EXPECT_EQ(cleanPath("a\\b/../c", p), "c");  // a backslash is an ordinary name byte
  EXPECT_EQ(cleanPath("/../x", p), "/x");
  EXPECT_EQ(cleanPath("../x", p), "../x");
  EXPECT_EQ(cleanPath("./c:x", p), "c:x");
  EXPECT_EQ(cleanPath("", p), ".");
  EXPECT_EQ(joinPath(directoryOf("/opt/site/sitebox", p), "public_html", p), "/opt/site/public_html");
  EXPECT_EQ(joinPath(directoryOf("/sitebox", p), "public_html", p), "/public_html");
  // A leading double slash gets no special treatment and shrinks to one.
  EXPECT_EQ(joinPath(directoryOf("//srv//x/sitebox", p), "public_html", p), "/srv/x/public_html");
  // "C:" is an ordinary folder name here, so it does get a separator, unlike in the Windows style.
  EXPECT_EQ(joinPath("C:", "x", p), "C:/x");
  EXPECT_TRUE(isAbsolutePath("/usr/bin", p));
  EXPECT_FALSE(isAbsolutePath("usr/bin", p));
  EXPECT_FALSE(isAbsolutePath("C:\\x", p));
}

}  // namespace
}  // namespace sitebox::launcher
