/*
 * Exercises the lookup of a program by bare name in the PATH folders, under Windows and POSIX
 * rules, without touching the real file system. Each case describes variables and files, which a
 * FakeHost serves to searchProgram; the result must match in both path and error. The recurring
 * rule is that a match reached through the current directory or a relative piece is refused unless
 * it is the same file as the one found through an absolute piece. The helpers that split PATH and
 * PATHEXT are tested on their own near the end.
 */
#include "launcher/program_search.h"

#include <gtest/gtest.h>

#include <map>

namespace sitebox::launcher {
namespace {

// Two entries with equal identity stand for one file reached by two paths; these two values
// differ, so they mean different files.
constexpr platform::FileIdentity kSystemCopy{1, 100};
constexpr platform::FileIdentity kOtherCopy{2, 7};

// identityFails models a file that status can see but whose identity cannot be read.
struct FakeEntry {
  bool isDirectory = false;
  platform::FileIdentity identity;
  bool identityFails = false;
};

// Paths are matched byte for byte, so a wrongly cased extension finds nothing;
// a relative path stands for the current directory. Variable names are
// case-insensitive in the windows style, as on Windows.
class FakeHost final : public SearchHost {
 public:
  FakeHost(PathStyle style, std::map<std::string, std::string> variables, std::map<std::string, FakeEntry> files)
      : style_(style), files_(std::move(files)) {
    // Names are folded once here and again on each lookup, so "Path" set by a case is found as
    // "PATH" in the windows style. Names that fold alike overwrite each other.
    for (auto& [name, value] : variables) variables_[fold(name)] = value;
  }
  std::optional<std::string> variable(const std::string& name) const override {
    auto it = variables_.find(fold(name));
    if (it == variables_.end()) return std::nullopt;
    return it->second;
  }
  // Succeeds even for an entry with identityFails set, so the search sees the file first and meets
  // the error only when it asks for the identity.
  std::error_code status(const std::string& path, platform::FileStatus& out) const override {
    auto it = files_.find(path);
    if (it == files_.end()) return std::make_error_code(std::errc::no_such_file_or_directory);
    out.isDirectory = it->second.isDirectory;
    return {};
  }
  // A missing path and an unreadable identity give the same error, so a test cannot tell them
  // apart through this call.
  std::error_code identity(const std::string& path, platform::FileIdentity& out) const override {
    auto it = files_.find(path);
    if (it == files_.end() || it->second.identityFails) return std::make_error_code(std::errc::permission_denied);
    out = it->second.identity;
    return {};
  }

 private:
  std::string fold(std::string name) const {
    if (style_ == PathStyle::windows) {
      // The cast to unsigned char is required: tolower is undefined for negative values other than
      // EOF, which bytes above 0x7F would give where char is signed.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name;
  }
  PathStyle style_;
  std::map<std::string, std::string> variables_;
  std::map<std::string, FakeEntry> files_;
};

// The fields are filled by position in the tables below, so their order matters. Rows that expect
// success leave out the last one and get SearchError::none.
struct SearchCase {
  const char* what;
  std::map<std::string, std::string> variables;
  std::map<std::string, FakeEntry> files;
  std::string expectedPath;  // empty when the search must fail
  SearchError expectedError = SearchError::none;
};

// Builds a new host for every case, so no variable or file leaks into the next one. Both fields
// are checked, which means a failed search must also leave the path empty.
void runCases(PathStyle style, const char* name, const std::vector<SearchCase>& cases) {
  for (const SearchCase& c : cases) {
    FakeHost host(style, c.variables, c.files);
    const SearchResult result = searchProgram(name, style, host);
    EXPECT_EQ(result.path, c.expectedPath) << c.what;
    EXPECT_EQ(result.error, c.expectedError) << c.what;
  }
}

const std::string kSys = R"(C:\Windows\System32)";
// Built from kSys, so it must stay below it: constants in one file are initialised in order of
// definition.
const std::string kSysExe = kSys + R"(\rundll32.exe)";

// Extensions are tried in list order within a folder, folders are skipped as matches, and PATH
// pieces are taken from left to right. An unreadable identity counts as a different file, hence
// the refusal although both entries carry kSystemCopy. For NoDefaultCurrentDirectoryInExePath,
// being set is what counts, even when the value is empty. "C:tools" and "\tools" are treated as
// relative because each still depends on the current drive or its folder.
TEST(SearchProgram, WindowsRules) {
  const FakeEntry sys{false, kSystemCopy};
  const FakeEntry other{false, kOtherCopy};
  const FakeEntry folder{true, {3, 3}};
  const std::map<std::string, std::string> path{{"PATH", kSys}};
  runCases(PathStyle::windows, "rundll32", {
      {"usual PATH", path, {{kSysExe, sys}}, kSysExe},
      {"variable named Path, any case", {{"Path", kSys}}, {{kSysExe, sys}}, kSysExe},
      {".com before .exe with the default list", path,
       {{kSys + R"(\rundll32.com)", other}, {kSysExe, sys}}, kSys + R"(\rundll32.com)"},
      {"PATHEXT in capitals without a dot", {{"PATH", kSys}, {"PATHEXT", "EXE"}},
       {{kSys + R"(\rundll32.com)", other}, {kSysExe, sys}}, kSysExe},
      {"PATHEXT lists nothing found", {{"PATH", kSys}, {"PATHEXT", ".BAT;;.CMD"}}, {{kSysExe, sys}}, "",
       SearchError::notFound},
      {"a different copy in the current directory", path, {{kSysExe, sys}, {"rundll32.exe", other}}, "",
       SearchError::implicitRefused},
      {"the current directory is the system folder", path, {{kSysExe, sys}, {"rundll32.exe", sys}}, kSysExe},
      {"copy in the current directory cannot be examined", path,
       {{kSysExe, sys}, {"rundll32.exe", {false, kSystemCopy, true}}}, "", SearchError::implicitRefused},
      {"NoDefaultCurrentDirectoryInExePath set empty", {{"PATH", kSys}, {"NoDefaultCurrentDirectoryInExePath", ""}},
       {{kSysExe, sys}, {"rundll32.exe", other}}, kSysExe},
      {"only a copy in the current directory", {}, {{"rundll32.exe", sys}}, "", SearchError::implicitRefused},
      {"PATH empty", {{"PATH", ""}}, {{kSysExe, sys}}, "", SearchError::notFound},
      {"PATH unset", {}, {{kSysExe, sys}}, "", SearchError::notFound},
      {"a folder named rundll32.exe first", {{"PATH", R"(C:\Tools;)" + kSys}},
       {{R"(C:\Tools\rundll32.exe)", folder}, {kSysExe, sys}}, kSysExe},
      {"quoted piece holding ';', empty pieces", {{"PATH", R"(;;"C:\My Tools;2";;)" + kSys + ";"}},
       {{R"(C:\My Tools;2\rundll32.exe)", other}, {kSysExe, sys}}, R"(C:\My Tools;2\rundll32.exe)"},
      {"piece ending in a separator", {{"PATH", kSys + "\\"}}, {{kSysExe, sys}}, kSysExe},
      {"UNC piece is absolute", {{"PATH", R"(\\host\share\bin)"}},
       {{R"(\\host\share\bin\rundll32.exe)", sys}}, R"(\\host\share\bin\rundll32.exe)"},
      {"relative piece, different file", {{"PATH", "tools;" + kSys}},
       {{R"(tools\rundll32.exe)", other}, {kSysExe, sys}}, "", SearchError::implicitRefused},
      {"relative piece, same file", {{"PATH", "tools;" + kSys}},
       {{R"(tools\rundll32.exe)", sys}, {kSysExe, sys}}, kSysExe},
      {"'.' piece and current directory, same file", {{"PATH", ".;" + kSys}},
       {{"rundll32.exe", sys}, {kSysExe, sys}}, kSysExe},
      {"drive letter without a separator is relative", {{"PATH", "C:tools"}},
       {{R"(C:tools\rundll32.exe)", sys}}, "", SearchError::implicitRefused},
      {"rooted without a drive is relative", {{"PATH", R"(\tools;)" + kSys}},
       {{R"(\tools\rundll32.exe)", other}, {kSysExe, sys}}, "", SearchError::implicitRefused},
      {"a name without extension is never tried bare", path, {{kSys + R"(\rundll32)", sys}}, "",
       SearchError::notFound},
  });
}

// The dot in "tool.v2" already marks an extension, so the exact name is looked up although ".v2"
// is not in the default list.
TEST(SearchProgram, WindowsBaseWithExtensionIsTriedAsIs) {
  FakeHost host(PathStyle::windows, {{"PATH", kSys}}, {{kSys + R"(\tool.v2)", {false, kSystemCopy}}});
  EXPECT_EQ(searchProgram("tool.v2", PathStyle::windows, host).path, kSys + R"(\tool.v2)");
}

// A separator, a drive prefix or an empty name is rejected with its own error, even though PATH
// here leads to a matching rundll32.exe.
TEST(SearchProgram, NamesThatWouldBePathsAreNotSearched) {
  FakeHost host(PathStyle::windows, {{"PATH", kSys}}, {{kSysExe, {false, kSystemCopy}}});
  for (const char* name : {R"(.\rundll32)", "C:rundll32", "a/rundll32", ""}) {
    EXPECT_EQ(searchProgram(name, PathStyle::windows, host).error, SearchError::notSearchable) << name;
  }
}

// Differs from Windows in that the variable name is case-sensitive, no extension is added, quotes
// have no meaning and an empty piece stands for the working folder. In the row with ":/usr/bin"
// the leading empty piece therefore leads to the other copy, and the search is refused.
TEST(SearchProgram, PosixRules) {
  const FakeEntry sys{false, kSystemCopy};
  const FakeEntry other{false, kOtherCopy};
  const std::map<std::string, std::string> path{{"PATH", "/usr/local/bin:/usr/bin"}};
  runCases(PathStyle::posix, "xdg-open", {
      {"usual PATH", path, {{"/usr/bin/xdg-open", sys}}, "/usr/bin/xdg-open"},
      {"names are case-sensitive", {{"path", "/usr/bin"}}, {{"/usr/bin/xdg-open", sys}}, "",
       SearchError::notFound},
      {"a folder named xdg-open first", path, {{"/usr/local/bin/xdg-open", {true, {}}}, {"/usr/bin/xdg-open", sys}},
       "/usr/bin/xdg-open"},
      {"a different copy in the working folder", path, {{"/usr/bin/xdg-open", sys}, {"xdg-open", other}}, "",
       SearchError::implicitRefused},
      {"working folder copy is the same file", path, {{"/usr/bin/xdg-open", sys}, {"xdg-open", sys}},
       "/usr/bin/xdg-open"},
      // The Windows switch means nothing here: the working folder is always checked.
      {"NoDefaultCurrentDirectoryInExePath ignored", {{"PATH", "/usr/bin"}, {"NoDefaultCurrentDirectoryInExePath", ""}},
       {{"/usr/bin/xdg-open", sys}, {"xdg-open", other}}, "", SearchError::implicitRefused},
      {"relative piece, different file", {{"PATH", "bin:/usr/bin"}}, {{"bin/xdg-open", other}, {"/usr/bin/xdg-open", sys}},
       "", SearchError::implicitRefused},
      {"relative piece, same file", {{"PATH", "bin:/usr/bin"}}, {{"bin/xdg-open", sys}, {"/usr/bin/xdg-open", sys}},
       "/usr/bin/xdg-open"},
      {"empty piece is the working folder", {{"PATH", ":/usr/bin"}}, {{"xdg-open", other}, {"/usr/bin/xdg-open", sys}},
       "", SearchError::implicitRefused},
      {"no extensions tried", path, {{"/usr/bin/xdg-open.exe", sys}}, "", SearchError::notFound},
      {"quotes are ordinary bytes", {{"PATH", "\"/usr/bin\""}}, {{"/usr/bin/xdg-open", sys}}, "",
       SearchError::notFound},
      {"PATH unset", {}, {{"/usr/bin/xdg-open", sys}}, "", SearchError::notFound},
  });
}

// Entries are lowercased, given a leading dot if they lack one, and dropped when empty. If nothing
// remains, as with ";;", the default list applies, the same as when the variable is unset.
TEST(ExtensionList, FromPathext) {
  const std::vector<std::string> defaults{".com", ".exe", ".bat", ".cmd"};
  EXPECT_EQ(extensionList(std::nullopt), defaults);
  EXPECT_EQ(extensionList(""), defaults);
  EXPECT_EQ(extensionList(";;"), defaults);
  EXPECT_EQ(extensionList("EXE"), std::vector<std::string>{".exe"});
  EXPECT_EQ(extensionList(";.Com;;bAt;"), (std::vector<std::string>{".com", ".bat"}));
}

TEST(SplitSearchPath, Styles) {
  // Quotes are removed and protect the ';' inside them, and text after a closing quote joins the
  // same piece, so "d"e becomes de. Pieces that end up empty, including a quoted pair, are
  // dropped.
  EXPECT_EQ(splitSearchPath(R"(a;"b;c";;"d"e;"";)", PathStyle::windows),
            (std::vector<std::string>{"a", "b;c", "de"}));
  EXPECT_EQ(splitSearchPath("", PathStyle::windows), std::vector<std::string>{});
  // Here empty pieces become "." and keep their position, yet a wholly empty PATH yields no pieces
  // at all.
  EXPECT_EQ(splitSearchPath("/a::b:", PathStyle::posix), (std::vector<std::string>{"/a", ".", "b", "."}));
  EXPECT_EQ(splitSearchPath("", PathStyle::posix), std::vector<std::string>{});
}

TEST(SearchProgram, ThousandsOfPiecesDoNotMatter) {
  std::string path;
  for (int i = 0; i < 5000; ++i) {
    // Odd numbers give quoted absolute pieces with characters Windows forbids in file names, even
    // numbers give relative ones. None exists on the fake host, so the search must get past all
    // 5000 to reach kSys, the last piece.
    path += i % 2 ? "\"C:\\x<|>\\" + std::to_string(i) + "\";" : "rel\\" + std::to_string(i) + ";";
  }
  path += kSys;
  FakeHost host(PathStyle::windows, {{"PATH", path}}, {{kSysExe, {false, kSystemCopy}}});
  EXPECT_EQ(searchProgram("rundll32", PathStyle::windows, host).path, kSysExe);
}

}  // namespace
}  // namespace sitebox::launcher
