/*
 * Pins the HTML of a folder listing byte for byte: the order of the rows, the slash after folder
 * names, and the separate escaping of a name as a link and as visible text. Whole pages are
 * rendered through one helper that turns a plain list of members into the listing. The name table
 * also calls the two escaping functions on their own, so a failure shows whether the escaping or
 * the assembly of the page changed.
 */
#include "site/directory_listing.h"

#include <gtest/gtest.h>

#include "text/html_text.h"

namespace sitebox::site {
namespace {

// Members go in exactly in the order given and with bare names, so both the sorting and the folder
// slash seen in the result come from listingPage.
std::string page(const std::vector<platform::DirMember>& given) {
  platform::DirMembers members;
  for (const platform::DirMember& m : given) members.add(m.name, m.isDirectory);
  return listingPage(members);
}

constexpr const char* kHead = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";

TEST(ListingPage, EmptyFolder) { EXPECT_EQ(page({}), std::string(kHead) + "</pre>\n"); }

TEST(ListingPage, SortsByBytesAndMarksFolders) {
  // By byte value 'B' (0x42) comes before '_' (0x5F) and 'a' (0x61), and é starts with 0xC3.
  // Sorting after the slash was added would swap the last two ASCII rows, since '.' is 0x2E and
  // '/' is 0x2F.
  const std::string got = page({{"a.txt", false},
                                {"x.txt", false},
                                {"c", true},
                                {"\xc3\xa9", false},  // é sorts after every ASCII name
                                {"B.txt", false},
                                {"x", true},           // "x" < "x.txt" before the "/" is added
                                {"_", false}});
  EXPECT_EQ(got, std::string(kHead) +
                     "<a href=\"B.txt\">B.txt</a>\n"
                     "<a href=\"_\">_</a>\n"
                     "<a href=\"a.txt\">a.txt</a>\n"
                     "<a href=\"c/\">c/</a>\n"
                     "<a href=\"x/\">x/</a>\n"
                     "<a href=\"x.txt\">x.txt</a>\n"
                     "<a href=\"%C3%A9\">\xc3\xa9</a>\n"
                     "</pre>\n");
}

TEST(ListingPage, LinksAndTextOfNames) {
  // The link is percent-encoded first and then HTML-escaped, so a space becomes %20 while '&'
  // stays literal in the URL and is written as &amp;. A '%' must become %25, or the browser would
  // decode it as an escape. A name with a colon gets "./" in front, because "javascript:x" alone
  // would be read as a URL with a scheme.
  struct Case { const char* name; bool dir; const char* link; const char* text; } cases[] = {
      {"my file&notes.txt", false, "my%20file&amp;notes.txt", "my file&amp;notes.txt"},
      {"&copy.txt", false, "&amp;copy.txt", "&amp;copy.txt"},
      {"a&&b&", false, "a&amp;&amp;b&amp;", "a&amp;&amp;b&amp;"},
      {"#1.txt", false, "%231.txt", "#1.txt"},
      {"50%.txt", false, "50%25.txt", "50%.txt"},
      {"it's.txt", false, "it%27s.txt", "it&#39;s.txt"},
      {"a\"b.txt", false, "a%22b.txt", "a&#34;b.txt"},
      {"<i>x>", false, "%3Ci%3Ex%3E", "&lt;i&gt;x&gt;"},
      {"what?.txt", false, "what%3F.txt", "what?.txt"},
      {"!'()*[]", false, "%21%27%28%29%2A%5B%5D", "!&#39;()*[]"},
      {"-._~$&+,;=@", false, "-._~$&amp;+,;=@", "-._~$&amp;+,;=@"},
      {"caf\xc3\xa9", false, "caf%C3%A9", "caf\xc3\xa9"},
      {"\xe4\xb8\xad\xe6\x96\x87", true, "%E4%B8%AD%E6%96%87/", "\xe4\xb8\xad\xe6\x96\x87/"},
      {"\xf0\x9f\x98\x80", false, "%F0%9F%98%80", "\xf0\x9f\x98\x80"},
      {"bad\xff", false, "bad%FF", "bad\xff"},
      {"javascript:x", false, "./javascript:x", "javascript:x"},
      {"a:b", true, "./a:b/", "a:b/"},
      {"12:30 notes.txt", false, "./12:30%20notes.txt", "12:30 notes.txt"},
      {"tab\there", false, "tab%09here", "tab\there"},
  };
  for (const auto& c : cases) {
    std::string link, shown;
    std::string name = c.name;
    // The escaping functions get the folder's slash as part of the name and must leave it as it
    // is, while page() below gets the bare name and the flag.
    if (c.dir) name += '/';
    appendListingLink(link, name);
    text::appendHtmlEscaped(shown, name);
    EXPECT_EQ(link, c.link) << c.name;
    EXPECT_EQ(shown, c.text) << c.name;
    EXPECT_EQ(page({{c.name, c.dir}}),
              std::string(kHead) + "<a href=\"" + c.link + "\">" + c.text + "</a>\n</pre>\n")
        << c.name;
  }
}

}  // namespace
}  // namespace sitebox::site
