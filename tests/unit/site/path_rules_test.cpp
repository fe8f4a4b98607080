/*
 * Checks two purely textual path functions: one resolves empty, "." and ".." elements into a
 * rooted path, the other picks the last element without resolving anything.
 */
#include "site/path_rules.h"

#include <gtest/gtest.h>

namespace sitebox::site {

TEST(CleanPath, Elements) {
  // A ".." removes the element before it and does nothing at the root: "/a/../../b" drops "a",
  // ignores the second "..", and ends as "/b".
  struct Case { const char* in; const char* out; } cases[] = {
      {"/", "/"},
      {"//", "/"},
      {"/a/", "/a"},
      {"/a//b/./c/..", "/a/b"},
      {"/../x", "/x"},
      {"/../../..", "/"},
      {"/a/b/../../..", "/"},
      {"/a/../../b", "/b"},
      {"/./.", "/"},
      {"/...", "/..."},       // three dots is a name
      {"/..a/b..", "/..a/b.."},
      {"/a\\..\\b", "/a\\..\\b"},  // a backslash separates nothing here
      {"/a/.b/c.d", "/a/.b/c.d"},  // already clean: given back as it is
      {"/a/.", "/a"},
      {"/.a/..", "/"},
      {"a", "/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanSlashPath(c.in), c.out) << c.in;
}

TEST(LastElement, TrailingSlashesDropped) {
  // Dot elements come back literally, so "/x/.." gives ".." and not "/". A path of slashes alone
  // gives "/", never an empty name.
  struct Case { const char* in; const char* out; } cases[] = {
      {"/", "/"}, {"///", "/"}, {"/docs", "docs"}, {"/docs/", "docs"}, {"/docs//", "docs"},
      {"/a/b.txt", "b.txt"}, {"/a.txt/./", "."}, {"/x/..", ".."}, {"/my docs/", "my docs"},
  };
  for (const auto& c : cases) EXPECT_EQ(lastElement(c.in), c.out) << c.in;
}

}  // namespace sitebox::site
