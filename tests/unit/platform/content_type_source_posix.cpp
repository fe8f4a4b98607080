/*
 * Writes small type tables to a temporary file, has loadMimeTypesFile parse them and checks what
 * reaches the callback it is given. The fixture holds the one path: a test writes the file first,
 * then loads it, and TearDown removes it. The callback gathers rows in a vector, throws, or feeds
 * an ExtensionTypeTable, so parsing, clean-up after an exception and overlaying are checked apart.
 */
#include "platform/content_type_source.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "site/content_types.h"

namespace sitebox::platform {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

Rows readRows(const std::string& path) {
  Rows rows;
  loadMimeTypesFile(path, [&rows](std::string_view extension, std::string_view type) {
    // The views are copied into strings here, so the rows do not depend on the loader's line
    // buffer once the call is over.
    rows.emplace_back(extension, type);
  });
  return rows;
}

class MimeTypesFile : public ::testing::Test {
 protected:
  void write(const std::string& text) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // test loads the file.
    std::ofstream(path_, std::ios::binary) << text;
  }
  void TearDown() override { std::remove(path_.c_str()); }
  const std::string path_ = ::testing::TempDir() + "sitebox-mime.types";
};

TEST_F(MimeTypesFile, RowsInFileOrderWithCommentsAndBlankLines) {
  write("# comment line\n"
        "\n"
        "text/plain\t\t\ttxt text\r\n"
        "   \t\n"
        "application/x-only-a-type\n"
        "text/markdown md markdown # trailing comment\n"
        "  image/Weird   WEI\n"
        "#text/html html\n"
        "application/last last");  // no final line feed
  // Each extension becomes a row of its own with a dot put in front and its case kept, so "WEI"
  // gives ".WEI". A type without extensions gives no row.
  EXPECT_EQ(readRows(path_), (Rows{{".txt", "text/plain"}, {".text", "text/plain"}, {".md", "text/markdown"},
                                   {".markdown", "text/markdown"}, {".WEI", "image/Weird"},
                                   {".last", "application/last"}}));
}

TEST_F(MimeTypesFile, MissingFileGivesNoRows) {
  EXPECT_TRUE(readRows(path_ + ".missing").empty());
}

std::size_t openDescriptors() {
  std::size_t n = 0;
  // The iterator's own descriptor is counted too; it adds the same one to both counts, so
  // comparing them still works.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A row that throws (a table that cannot grow) leaves the file closed; the
// debug build's leak check sees a line buffer left behind.
TEST_F(MimeTypesFile, ThrowingRowLeavesNothingOpen) {
  write("text/plain txt\ntext/css css\n");
  const std::size_t before = openDescriptors();
  auto throwing = [](std::string_view, std::string_view) { throw std::bad_alloc(); };
  EXPECT_THROW(loadMimeTypesFile(path_, throwing), std::bad_alloc);
  EXPECT_EQ(openDescriptors(), before);
}

// The rows go through the same overlay rules as the registry's.
TEST_F(MimeTypesFile, OverlayRules) {
  write("text/plain txt js\n"
        "application/xml xml\n"
        "text/css css\n"
        "text/ broken\n");
  site::ExtensionTypeTable table;
  table.storeBuiltInRows();
  // The file's rows go on top of the built-in ones: its text/plain for .js does not win, and the
  // type "text/" with no subtype leaves .broken unknown.
  loadMimeTypesFile(path_, [&table](std::string_view e, std::string_view t) { table.storeSystemRow(e, t); });
  EXPECT_EQ(table.lookup(".txt"), "text/plain; charset=utf-8");
  EXPECT_EQ(table.lookup(".TXT"), "text/plain; charset=utf-8");
  EXPECT_EQ(table.lookup(".js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(table.lookup(".xml"), "application/xml");
  EXPECT_EQ(table.lookup(".css"), "text/css; charset=utf-8");
  EXPECT_EQ(table.lookup(".broken"), "");
}

}  // namespace
}  // namespace sitebox::platform
