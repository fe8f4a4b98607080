// POSIX-only parts of the File contract: what could block, and links.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/files.h"

namespace sitebox::platform {
namespace {

namespace fs = std::filesystem;

TEST(FilePosix, PipesAndDevicesAreNotFoundAndNeverBlock) {
  std::random_device seed;
  // The random number keeps the folder apart from one that another run uses or left behind.
  fs::path root = fs::temp_directory_path() / ("sitebox-fifo-" + std::to_string(seed()));
  fs::create_directories(root);
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);
  File f;
  // Without a writer, a blocking open of a FIFO would never return.
  EXPECT_EQ(classifyError(File::open((root / "pipe").string(), f)), ErrorClass::notFound);
  // Unlike the pipe, this device opens at once and its reads never end, so the refusal has to come
  // from what kind of entry it is.
  EXPECT_EQ(classifyError(File::open("/dev/zero", f)), ErrorClass::notFound);
  EXPECT_FALSE(f.isOpen());
  fs::remove_all(root);
}

TEST(FilePosix, LinkedFoldersAreFollowedButListedAsPlainNames) {
  std::random_device seed;
  fs::path root = fs::temp_directory_path() / ("sitebox-link-" + std::to_string(seed()));
  fs::create_directories(root / "real");
  std::ofstream(root / "real" / "x.txt") << "x";
  fs::create_directory_symlink(root / "real", root / "link");
  File dir;
  ASSERT_FALSE(File::open(root.string(), dir));
  DirMembers members;
  ASSERT_FALSE(dir.readMembers(members));
  ASSERT_EQ(members.size(), 2u);
  // The listing order is not fixed, so the expected flag follows from the name: true for "real",
  // false for "link".
  for (std::size_t i = 0; i < members.size(); ++i) EXPECT_EQ(members[i].isDirectory, members[i].name == "real") << members[i].name;
  File through;
  FileStatus st;
  // Opening by path goes through the link, so the same entry that was listed as a plain name now
  // reports a folder.
  ASSERT_FALSE(File::open((root / "link").string(), through, &st));
  EXPECT_TRUE(st.isDirectory);
  fs::remove_all(root);
}

}  // namespace
}  // namespace sitebox::platform
