/*
 * Exercises the rules that turn a slash-separated site name into a local path, and the ones that
 * turn a failed open or a folder link into a reply. The questions the code would put to the
 * system, whether a name is a device and what a path's status is, arrive as callables, so the
 * tests answer them with stubs. The separator argument selects the platform: '/' gives POSIX
 * behaviour and '\\' gives Windows behaviour, so one host can check both. Output strings are
 * appended to, which is why they are cleared or recreated before a comparison.
 */
#include "site/site_file_system.h"

#include <gtest/gtest.h>

#include <map>

#include "site/error_replies.h"

namespace sitebox::site {
namespace {

// With this stub the system recognises nothing, so a name reported as reserved can only have come
// from the built-in table.
bool noDevice(std::string_view) { return false; }
// The opposite extreme: a name still reported as ordinary under this stub is one for which the
// system's opinion does not count.
bool everyDevice(std::string_view) { return true; }

}  // namespace

TEST(IsReservedDeviceName, BareNamesOfTheTable) {
  // The table covers the superscript digits too: \xC2\xB9, \xC2\xB2 and \xC2\xB3 are the UTF-8
  // forms of superscript one, two and three. Case folds throughout.
  const char* reserved[] = {"CON", "con", "Prn", "aux", "NUL", "COM1", "com9", "LPT1", "lpt9",
                            "COM\xC2\xB9", "lpt\xC2\xB2", "COM\xC2\xB3", "CONIN$", "conout$"};
  for (const char* name : reserved) EXPECT_TRUE(isReservedDeviceName(name, noDevice)) << name;
  // Near misses of the table. \xC2\xB4 is the code point just past superscript three, and a lone
  // \xC2 is half a character. In "con x.txt" the space is followed by more name rather than by a
  // dot or the end, so the base is not "con". The 300-letter tail checks that a long name is not
  // cut down to a match.
  const std::string ordinary[] = {"COM0", "LPT0", "com10", "console", "CONIN", "CONOUT", "COM\xC2\xB4",
                                  "COM\xC2", "NULL", "co", "", "a.txt", "xcon", "lpt", "co n", "con x.txt",
                                  "CONOUT$$", "nul" + std::string(300, 'n'), "conout$ $.txt"};
  // Not even a system that calls everything a device can make these reserved.
  for (const std::string& name : ordinary) EXPECT_FALSE(isReservedDeviceName(name, everyDevice)) << name;
}

TEST(IsReservedDeviceName, ExtensionsAndTrailingSpacesAskTheSystem) {
  // Each has a table name as its base, followed by spaces, a dot or a colon. The 300-space entries
  // show that the amount of padding does not matter, with or without an extension behind it.
  const std::string asked[] = {"nul.txt", "CON.", "con ", "aux  ", "com1.tar.gz", "prn:stream", "LPT1 .x",
                               "CONOUT$ .x", "nul" + std::string(300, ' '), "nul" + std::string(300, ' ') + ".txt"};
  // The two stubs must give opposite results for the same name, which shows that the system
  // decides and the table alone does not.
  for (const std::string& name : asked) {
    EXPECT_FALSE(isReservedDeviceName(name, noDevice)) << name;
    EXPECT_TRUE(isReservedDeviceName(name, everyDevice)) << name;
  }
}

TEST(LocalizeName, RefusalsOnBothPlatforms) {
  std::string out;
  // The explicit length of 3 keeps the NUL and the "b"; built from the bare literal, the string
  // would be just "a" and would not test the NUL.
  const std::string refused[] = {std::string("a\0b", 3), "docs/nul", "con", "a/COM1/b"};
  for (char separator : {'/', '\\'}) {
    for (const auto& name : refused) EXPECT_FALSE(localizeName(name, out, separator, noDevice)) << name;
    out.clear();
    EXPECT_FALSE(localizeName("nul.txt", out, separator, everyDevice));
  }
}

TEST(LocalizeName, NamesThatAreNotUtf8AreBytesOnPosix) {
  // Windows holds UTF-16 names, which these bytes cannot be; a POSIX file
  // system holds them as they are, and the listing links to them.
  const std::string names[] = {
      "\xFF", "caf\xE9.txt", "a/\xC0\xAE", "\xED\xA0\x80",  // invalid, Latin-1, overlong, surrogate
      "\xF4\x90\x80\x80", "caf\xC3", "old\x81/x.txt",
  };
  for (const auto& name : names) {
    std::string out;
    // The Windows side checks only the refusal. The POSIX call below starts from an empty string
    // so that its output can be compared byte for byte.
    EXPECT_FALSE(localizeName(name, out, '\\', noDevice)) << name;
    out.clear();
    EXPECT_TRUE(localizeName(name, out, '/', noDevice)) << name;
    EXPECT_EQ(out, name);
  }
  std::string out;
  // The \xFF element is acceptable under '/', so this refusal comes from "con": allowing arbitrary
  // bytes does not skip the device check on later elements.
  EXPECT_FALSE(localizeName("\xFF/con", out, '/', noDevice));  // a device element is still refused
}

TEST(LocalizeName, ColonAndBackslashOnlyRefusedOnWindows) {
  // The windows field says whether the '\\' call accepts the name; posixOut is what the '/' call
  // must write, in each row the input unchanged.
  struct Case { const char* in; bool windows; const char* posixOut; } cases[] = {
      {"C:/x", false, "C:/x"},
      {"a.txt::$DATA", false, "a.txt::$DATA"},
      {"12:30 notes.txt", false, "12:30 notes.txt"},
      {"a\\..\\b", false, "a\\..\\b"},
      {"...", false, "..."},   // Win32 trims the dots: the folder itself
      {"a/.. ", false, "a/.. "},
      {"docs/ /x", false, "docs/ /x"},
      {".", true, "."},
      {"caf\xC3\xA9/a b.txt", true, "caf\xC3\xA9/a b.txt"},
      {"nul.txt", true, "nul.txt"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_TRUE(localizeName(c.in, out, '/', noDevice)) << c.in;
    EXPECT_EQ(out, c.posixOut) << c.in;
    out.clear();
    EXPECT_EQ(localizeName(c.in, out, '\\', noDevice), c.windows) << c.in;
  }
  // Only the name's own slashes are translated; the root already in the string stays in front
  // untouched.
  std::string out = "C:\\site\\";  // appended to
  ASSERT_TRUE(localizeName("docs/a/b.txt", out, '\\', noDevice));
  EXPECT_EQ(out, "C:\\site\\docs\\a\\b.txt");
}

// A file system of paths with their status; anything else cannot be read.
struct FakeStatus {
  // Maps a path to whether it is a directory. A path left out stands for one whose status cannot
  // be read.
  std::map<std::string, bool> isDirectory;
  // Paths in the order they were queried, so a test can check where a walk started and stopped.
  std::vector<std::string> asked;
  // The callable captures this object by pointer, so it must not outlive it; later changes to
  // isDirectory are seen by callables already handed out.
  StatusSource source() {
    return [this](const std::string& path, platform::FileStatus& out) -> std::error_code {
      // Logged before the lookup, so a query that fails is recorded as well.
      asked.push_back(path);
      auto it = isDirectory.find(path);
      if (it == isDirectory.end()) return std::make_error_code(std::errc::io_error);
      out.isDirectory = it->second;
      return {};
    };
  }
};

// An error that is neither not-found nor access-denied on either platform.
const std::error_code kOddError(123, std::system_category());

TEST(ClassifyOpenFailure, ComponentWalkPosix) {
  FakeStatus fs;
  fs.isDirectory = {{"/srv", true}, {"/srv/site", true}, {"/srv/site/a.txt", false}, {"/srv/site/d", true}};
  // The asked list is the exact walk expected. For "/srv/site/a.txt/b" the first two paths are
  // folders and the third is a file, so the walk stops there with notFound. The last element is
  // not queried itself: "/srv/site/a.txt" asks about its two parents only. Repeated slashes
  // collapse, and a trailing slash does not turn a.txt into an element on the way.
  struct Case { const char* path; OpenErrorKind kind; std::vector<std::string> asked; } cases[] = {
      // an element on the way is a file
      {"/srv/site/a.txt/b", OpenErrorKind::notFound, {"/srv", "/srv/site", "/srv/site/a.txt"}},
      {"/srv//site/a.txt//b", OpenErrorKind::notFound, {"/srv", "/srv/site", "/srv/site/a.txt"}},
      // the entry exists and would not open (no descriptor left, a disk
      // error): the server's fault, whatever the entry is
      {"/srv/site/a.txt", OpenErrorKind::other, {"/srv", "/srv/site"}},
      {"/srv/site/d", OpenErrorKind::other, {"/srv", "/srv/site"}},
      {"/srv/site/a.txt/", OpenErrorKind::other, {"/srv", "/srv/site"}},
      // a folder on the way whose status cannot be read
      {"/srv/site/gone/x", OpenErrorKind::other, {"/srv", "/srv/site", "/srv/site/gone"}},
      {"/", OpenErrorKind::other, {}},
  };
  for (const auto& c : cases) {
    fs.asked.clear();
    OpenFailure f = classifyOpenFailure(kOddError, c.path, fs.source(), '/');
    EXPECT_EQ(f.kind, c.kind) << c.path;
    // The walk may change the kind, but the original error has to survive it.
    EXPECT_EQ(f.error, kOddError) << c.path;
    EXPECT_EQ(fs.asked, c.asked) << c.path;
  }
}

TEST(ClassifyOpenFailure, ErrorClassesNeedNoWalk) {
  FakeStatus fs;
  struct Case { std::error_code error; OpenErrorKind kind; } cases[] = {
      {std::make_error_code(std::errc::no_such_file_or_directory), OpenErrorKind::notFound},
      {std::make_error_code(std::errc::permission_denied), OpenErrorKind::permissionDenied},
  };
  for (const auto& c : cases) EXPECT_EQ(classifyOpenFailure(c.error, "/srv/x", fs.source(), '/').kind, c.kind);
  // An empty log proves that these two error codes settle the kind by themselves.
  EXPECT_TRUE(fs.asked.empty());
}

TEST(ClassifyOpenFailure, ComponentWalkWindowsStartsAtTheDrive) {
  FakeStatus fs;
  // The drive root is keyed with its backslash, "C:\\", because that is the form in which the walk
  // asks for it.
  fs.isDirectory = {{"C:\\", true}, {"C:\\app", true}, {"C:\\app\\public_html", true},
                    {"C:\\app\\public_html\\locked.txt", false}};
  // Held open exclusively by another program: the file is there, so 500.
  EXPECT_EQ(classifyOpenFailure(kOddError, "C:\\app\\public_html\\locked.txt", fs.source(), '\\').kind,
            OpenErrorKind::other);
  // This has to come before the next call: the log is not cleared in between, and the second walk
  // would add to it.
  EXPECT_EQ(fs.asked, (std::vector<std::string>{"C:\\", "C:\\app", "C:\\app\\public_html"}));
  // With "\\x" behind it, locked.txt becomes an element on the way, and being a file it makes the
  // path notFound.
  EXPECT_EQ(classifyOpenFailure(kOddError, "C:\\app\\public_html\\locked.txt\\x", fs.source(), '\\').kind,
            OpenErrorKind::notFound);
}

TEST(ErrorReplyFor, Pairs) {
  // unsafePath shares both text and status with notFound, so a client cannot tell a refused path
  // from an absent one.
  struct Case { OpenErrorKind kind; const char* text; int status; } cases[] = {
      {OpenErrorKind::notFound, "404 page not found", 404},
      {OpenErrorKind::unsafePath, "404 page not found", 404},
      {OpenErrorKind::permissionDenied, "403 Forbidden", 403},
      {OpenErrorKind::other, "500 Internal Server Error", 500},
  };
  for (const auto& c : cases) {
    ErrorReply r = errorReplyFor(c.kind);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.status, c.status);
  }
}

TEST(LocalRedirectLocation, OnlyBytesABrowserWouldMisreadAreEncoded) {
  // Target and query are separate because they are treated differently. The target's '%', '?' and
  // '#' are escaped, while the query is passed through: "100%/" with "x=%41" gives
  // "100%25/?x=%41". An empty query adds no '?'. A colon in the first segment would read as a
  // scheme, so "12:30/" gets "./" in front; "../12:30.txt" needs nothing, as its first segment is
  // "..".
  struct Case { const char* target; const char* query; const char* out; } cases[] = {
      {"./", "", "./"},
      {"./", "v=2", "./?v=2"},
      {"docs/", "a=b", "docs/?a=b"},
      {"my docs/", "", "my docs/"},  // a space goes out as it is
      {"caf\xC3\xA9/", "", "caf\xC3\xA9/"},
      {"what?/", "", "what%3F/"},
      {"100%/", "x=%41", "100%25/?x=%41"},
      {"#1/", "", "%231/"},
      {"../a?b#c.txt", "", "../a%3Fb%23c.txt"},
      {"a\\b/", "", "a%5Cb/"},
      {"tab\there\x7F/", "", "tab%09here%7F/"},
      {"12:30/", "", "./12:30/"},        // not a scheme
      {"../12:30.txt", "", "../12:30.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(localRedirectLocation(c.target, c.query), c.out) << c.target;
}

}  // namespace sitebox::site
