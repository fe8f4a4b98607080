/*
 * Checks the quoting that turns an argument list into one Windows command line. escapeArgument
 * handles a single argument, and makeCommandLine joins the escaped pieces with single spaces.
 */
#include "launcher/command_line.h"

#include <gtest/gtest.h>

namespace sitebox::launcher {
namespace {

TEST(EscapeArgument, WindowsConvention) {
  struct Case { const char* argument; const char* escaped; } cases[] = {
      {"", R"("")"},
      {"url.dll,FileProtocolHandler", "url.dll,FileProtocolHandler"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"a b", R"("a b")"},
      {"a\tb", "\"a\tb\""},
      {R"(C:\dir\)", R"(C:\dir\)"},                      // no blank: backslashes stay literal
      {R"(C:\My Dir\)", R"("C:\My Dir\\")"},             // the closing quote must not be escaped
      {R"(C:\My Dir\\)", R"("C:\My Dir\\\\")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a"b)", R"(a\"b)"},
      {R"(a\"b)", R"(a\\\"b)"},                          // run before a quote doubled, plus the quote's own
      {R"(a\\"b c)", R"("a\\\\\"b c")"},
      {R"(\\host\share)", R"(\\host\share)"},
      {"\"", R"(\")"},
  };
  // Blanks or emptiness bring surrounding quotes; an inner quote alone only gets a backslash. Two
  // backslashes before a quote become five: doubled to four, plus one for the quote.
  for (const auto& c : cases) EXPECT_EQ(escapeArgument(c.argument), c.escaped) << c.argument;
}

TEST(MakeCommandLine, JoinsWithOneSpace) {
  EXPECT_EQ(makeCommandLine({"rundll32", "url.dll,FileProtocolHandler", "http://127.0.0.1:8080"}),
            "rundll32 url.dll,FileProtocolHandler http://127.0.0.1:8080");
  // The empty argument is written as a quoted pair, otherwise it would vanish between the spaces.
  EXPECT_EQ(makeCommandLine({"p", "", "x y"}), R"(p "" "x y")");
  EXPECT_EQ(makeCommandLine({}), "");
}

}  // namespace
}  // namespace sitebox::launcher
