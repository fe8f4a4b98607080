// The path form Windows' file calls are given: long paths get the \\?\ form,
// short ones and those that are not plainly absolute and clean stay as given.
#include "platform/win32/long_path.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"

namespace sitebox::platform::win32 {
namespace {

// A path of exactly `units` units: `head`, then "\x" elements, then `tail`.
std::wstring pathOf(std::size_t units, std::wstring_view head, std::wstring_view tail = L"") {
  std::wstring path(head);
  // Each round adds two units, or a single "y" when just one is missing, so the length comes out
  // exact for odd and even gaps. For 10 units and the head C:\site (7), the path grows to 9 with
  // \x and then to 10 with y. A head and tail that already reach `units` are joined unpadded.
  while (path.size() + tail.size() < units) {
    path += path.size() + tail.size() + 1 == units ? L"y" : L"\\x";
  }
  path += tail;
  return path;
}

TEST(LongPath, Forms) {
  // These two paths differ by one unit and pin the boundary: a path of kLongPathFrom units gets
  // the prefix, one unit less does not.
  const std::wstring driveAt = pathOf(kLongPathFrom, L"C:\\site");
  const std::wstring driveBelow = pathOf(kLongPathFrom - 1, L"C:\\site");
  const std::wstring share = pathOf(300, L"\\\\server\\share\\site");
  struct Case {
    const char* what;
    std::wstring in;
    std::wstring out;
  };
  const std::vector<Case> cases = {
      {"short drive path", L"C:\\site\\a.txt", L"C:\\site\\a.txt"},
      {"one unit below the threshold", driveBelow, driveBelow},
      {"exactly at the threshold", driveAt, L"\\\\?\\" + driveAt},
      {"drive path, lower-case letter", L"d" + driveAt.substr(1), L"\\\\?\\d" + driveAt.substr(1)},
      {"share", share, L"\\\\?\\UNC\\" + share.substr(2)},
      {"share name alone", L"\\\\" + std::wstring(120, L's') + L"\\" + std::wstring(130, L'h'),
       L"\\\\?\\UNC\\" + std::wstring(120, L's') + L"\\" + std::wstring(130, L'h')},
      {"already long", L"\\\\?\\" + driveAt, L"\\\\?\\" + driveAt},
      {"already long share", L"\\\\?\\UNC\\" + share.substr(2), L"\\\\?\\UNC\\" + share.substr(2)},
      {"device form", L"\\\\.\\" + driveAt, L"\\\\.\\" + driveAt},
      {"NT form", L"\\??\\" + driveAt, L"\\??\\" + driveAt},
      {"relative", pathOf(300, L"site"), pathOf(300, L"site")},
      {"drive-relative", pathOf(300, L"C:site"), pathOf(300, L"C:site")},
      {"rooted without a drive", pathOf(300, L"\\site"), pathOf(300, L"\\site")},
      {"server without a share", L"\\\\" + std::wstring(300, L's'), L"\\\\" + std::wstring(300, L's')},
      {"forward slash", pathOf(300, L"C:/site"), pathOf(300, L"C:/site")},
      {"empty element", pathOf(300, L"C:\\site\\\\a"), pathOf(300, L"C:\\site\\\\a")},
      {"dot element", pathOf(300, L"C:\\site\\.\\a"), pathOf(300, L"C:\\site\\.\\a")},
      {"dot-dot element", pathOf(300, L"C:\\site\\..\\a"), pathOf(300, L"C:\\site\\..\\a")},
      {"element of dots and spaces", pathOf(300, L"C:\\site\\. .\\a"), pathOf(300, L"C:\\site\\. .\\a")},
      {"trailing separator", pathOf(300, L"C:\\site", L"\\"), pathOf(300, L"C:\\site", L"\\")},
      {"share's trailing separator", L"\\\\" + std::wstring(120, L's') + L"\\" + std::wstring(130, L'h') + L"\\",
       L"\\\\" + std::wstring(120, L's') + L"\\" + std::wstring(130, L'h') + L"\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(longPathForm(c.in), c.out) << c.what;
}

// In a plain path Windows strips dots and spaces from the end of the last element, and one dot
// from the end of a folder's name. The long form switches this off, so longPathForm has to do it
// itself, or the same text would name different files depending on its length.
TEST(LongPath, DropsWhatThePlainFormDrops) {
  // At 260 units the folder alone is past the threshold, so each row gets the long form and only
  // the tail's treatment varies.
  const std::wstring deep = pathOf(260, L"C:\\site");
  struct Case {
    std::wstring tail;
    std::wstring expected;
  };
  const std::vector<Case> cases = {
      {L"\\page.html.", L"\\page.html"},
      {L"\\page.html . .", L"\\page.html"},
      {L"\\page.html  ", L"\\page.html"},
      {L"\\docs.\\page.html", L"\\docs\\page.html"},    // one dot of a folder's name
      {L"\\docs..\\page.html", L"\\docs.\\page.html"},  // and only one
      {L"\\docs \\page.html", L"\\docs \\page.html"},   // a folder's spaces stay
      {L"\\.profile", L"\\.profile"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(longPathForm(deep + c.tail), L"\\\\?\\" + deep + c.expected) << std::string(c.tail.begin(), c.tail.end());
  }
}

TEST(LongPath, TextsThatNameNoFile) {
  std::wstring out;
  // The last element has exactly kLongestName characters, the longest accepted. The rows below
  // that append one more "n" go just over the limit.
  const std::string deep = "C:\\site\\" + std::string(kLongestName, 'n');
  EXPECT_FALSE(fileSystemPath(deep, out));
  EXPECT_EQ(out, L"\\\\?\\" + std::wstring(deep.begin(), deep.end()));
  struct Case {
    const char* what;
    std::string in;
    DWORD error;
  };
  // The explicit length 6 keeps the embedded NUL and the "b" after it, where a plain literal would
  // end at the NUL. The last row is made of separators after the drive, so no single name is too
  // long and the limit on the whole path has to reject it.
  const std::vector<Case> cases = {
      {"NUL", std::string("C:\\a\0b", 6), ERROR_INVALID_NAME},
      {"not UTF-8", "C:\\a\xFF", ERROR_INVALID_NAME},
      {"a name longer than any file system holds", deep + "n", ERROR_PATH_NOT_FOUND},
      {"a folder's name too", deep + "n\\a.txt", ERROR_PATH_NOT_FOUND},
      {"longer than any path", "C:" + std::string(kLongestPath, '\\'), ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // Comparing whole error codes checks the category as well as the number.
    EXPECT_EQ(fileSystemPath(c.in, out), std::error_code(static_cast<int>(c.error), std::system_category())) << c.what;
  }
  // Plain paths pass unchanged, UTF-8 converted.
  EXPECT_FALSE(fileSystemPath("C:\\caf\xC3\xA9", out));
  EXPECT_EQ(out, L"C:\\caf\u00E9");
}

TEST(LongPath, DeepFoldersOpen) {
  // Wine opens long plain paths too, so this shows the long form works
  // end to end, not that the plain one fails.
  wchar_t temp[MAX_PATH + 1];
  ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
  // The process id keeps test processes that run at the same time out of each other's folders.
  std::wstring folder = std::wstring(temp) + L"sitebox-long-path-" + std::to_wstring(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << GetLastError();
  std::vector<std::wstring> made{folder};
  // Six levels of a separator and 60 letters add 6 * 61 = 366 units, which takes the path past
  // MAX_PATH (260) whatever the temporary folder is.
  for (int i = 0; i < 6; ++i) {
    folder += L"\\" + std::wstring(60, static_cast<wchar_t>(L'a' + i));
    // CreateDirectoryW makes one level at a time, so each parent has to exist before its child.
    ASSERT_TRUE(CreateDirectoryW(longPathForm(folder).c_str(), nullptr)) << GetLastError();
    made.push_back(folder);
  }
  const std::wstring file = folder + L"\\page.html";
  HANDLE h = CreateFileW(longPathForm(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  // The handle was opened with share mode 0, so File::open below would fail with a sharing
  // violation while it stays open.
  CloseHandle(h);

  std::string utf8(file.begin(), file.end());  // ASCII only
  FileStatus status;
  EXPECT_FALSE(statusFollow(utf8 + ".", status));  // the trailing dot is dropped as in a short path
  File f;
  EXPECT_FALSE(File::open(utf8, f));
  f.close();

  DeleteFileW(longPathForm(file).c_str());
  // RemoveDirectoryW takes empty folders only, so the deepest one goes first.
  for (auto it = made.rbegin(); it != made.rend(); ++it) RemoveDirectoryW(longPathForm(*it).c_str());
}

}  // namespace
}  // namespace sitebox::platform::win32
