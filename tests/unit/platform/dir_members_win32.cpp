// Folder listings as file systems other than the local disk answer them,
// played back through a double of the batch request.
#include "platform/win32/dir_members.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace sitebox::platform::win32 {
namespace {

struct Entry {
  std::wstring name;
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  DWORD eaSize = 0;  // the reparse tag, for a reparse point
};

// One answer of the double: the form it expects to be asked for, and either
// a batch of entries or an error code.
struct Answer {
  FILE_INFO_BY_HANDLE_CLASS kind;
  DWORD code = ERROR_SUCCESS;
  std::vector<Entry> entries = {};
};

// Lays `entries` out as Windows does: each record 8-byte aligned, linked by
// NextEntryOffset, the last one's 0.
template <typename Info>
bool layOut(const std::vector<Entry>& entries, void* buffer, DWORD size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t offset = 0;
  Info* previous = nullptr;
  for (const Entry& e : entries) {
    const std::size_t length = offsetof(Info, FileName) + e.name.size() * sizeof(WCHAR);
    if (offset + length > size) return false;
    auto* info = reinterpret_cast<Info*>(bytes + offset);
    std::memset(info, 0, length);
    info->FileAttributes = e.attributes;
    info->EaSize = e.eaSize;
    info->FileNameLength = static_cast<DWORD>(e.name.size() * sizeof(WCHAR));
    std::memcpy(info->FileName, e.name.data(), e.name.size() * sizeof(WCHAR));
    if (previous) previous->NextEntryOffset = static_cast<DWORD>(reinterpret_cast<unsigned char*>(info) -
                                                                 reinterpret_cast<unsigned char*>(previous));
    previous = info;
    offset += (length + 7) & ~std::size_t{7};
  }
  return true;
}

// Plays `script` back, one answer per request, and fails the test when it is
// asked for another form than the script expects or asked once too often.
DirectoryQuery playBack(const std::vector<Answer>& script, std::size_t& asked) {
  return [&script, &asked](FILE_INFO_BY_HANDLE_CLASS kind, void* buffer, DWORD size) -> DWORD {
    if (asked >= script.size()) {
      ADD_FAILURE() << "asked again after the last answer";
      return ERROR_INVALID_HANDLE;
    }
    const Answer& a = script[asked++];
    EXPECT_EQ(kind, a.kind) << "request " << asked;
    if (a.code != ERROR_SUCCESS) return a.code;
    const bool fits = kind == FileIdBothDirectoryInfo || kind == FileIdBothDirectoryRestartInfo
                          ? layOut<FILE_ID_BOTH_DIR_INFO>(a.entries, buffer, size)
                          : layOut<FILE_FULL_DIR_INFO>(a.entries, buffer, size);
    EXPECT_TRUE(fits);
    return ERROR_SUCCESS;
  };
}

constexpr auto kBothFirst = FileIdBothDirectoryRestartInfo;
constexpr auto kBothNext = FileIdBothDirectoryInfo;
constexpr auto kFullFirst = FileFullDirectoryRestartInfo;
constexpr auto kFullNext = FileFullDirectoryInfo;

const Entry kDot{L"."};
const Entry kDotDot{L".."};
const Entry kFile{L"a.txt"};
const Entry kFolder{L"sub", FILE_ATTRIBUTE_DIRECTORY};
// A junction is listed as a plain name; a folder that is a reparse point of
// another kind (a cloud placeholder) is still a folder.
const Entry kJunction{L"link", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_MOUNT_POINT};
const Entry kPlaceholder{L"cloud", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_CLOUD_1};
// An unpaired surrogate keeps its own three bytes.
const Entry kOddName{std::wstring(L"x") + wchar_t(0xD800)};

const std::vector<DirMember> kAll = {
    {"a.txt", false}, {"sub", true}, {"link", false}, {"cloud", true}, {"x\xED\xA0\x80", false}};

struct Case {
  const char* what;
  std::vector<Answer> script;
  DWORD error;  // ERROR_SUCCESS for none
  std::vector<DirMember> members;
};

std::vector<Case> cases() {
  std::vector<Case> out = {
      {"richer form, in two batches",
       {{kBothFirst, ERROR_SUCCESS, {kDot, kDotDot, kFile, kFolder}},
        {kBothNext, ERROR_SUCCESS, {kJunction, kPlaceholder, kOddName}},
        {kBothNext, ERROR_NO_MORE_FILES}},
       ERROR_SUCCESS,
       kAll},
      {"empty folder", {{kBothFirst, ERROR_SUCCESS, {kDot, kDotDot}}, {kBothNext, ERROR_NO_MORE_FILES}},
       ERROR_SUCCESS, {}},
      {"no \".\" entry and nothing else: the first request finds no file",
       {{kBothFirst, ERROR_FILE_NOT_FOUND}}, ERROR_SUCCESS, {}},
      {"the same in the plain form",
       {{kBothFirst, ERROR_INVALID_FUNCTION}, {kFullFirst, ERROR_FILE_NOT_FOUND}}, ERROR_SUCCESS, {}},
      {"no \".\" entry, with members",
       {{kBothFirst, ERROR_SUCCESS, {kFile}}, {kBothNext, ERROR_NO_MORE_FILES}}, ERROR_SUCCESS, {{"a.txt", false}}},
      {"a failure after some members",
       {{kBothFirst, ERROR_SUCCESS, {kDot, kFile}}, {kBothNext, ERROR_NETNAME_DELETED}},
       ERROR_NETNAME_DELETED, {}},
      {"\"no such file\" after some members is a failure",
       {{kBothFirst, ERROR_SUCCESS, {kFile}}, {kBothNext, ERROR_FILE_NOT_FOUND}}, ERROR_FILE_NOT_FOUND, {}},
      {"a refusal after some members is a failure, not a change of form",
       {{kBothFirst, ERROR_SUCCESS, {kFile}}, {kBothNext, ERROR_INVALID_FUNCTION}}, ERROR_INVALID_FUNCTION, {}},
      {"a failure at once", {{kBothFirst, ERROR_ACCESS_DENIED}}, ERROR_ACCESS_DENIED, {}},
      {"both forms refused",
       {{kBothFirst, ERROR_NOT_SUPPORTED}, {kFullFirst, ERROR_NOT_SUPPORTED}}, ERROR_NOT_SUPPORTED, {}},
      {"plain form fails part-way",
       {{kBothFirst, ERROR_INVALID_LEVEL}, {kFullFirst, ERROR_SUCCESS, {kFile}}, {kFullNext, ERROR_GEN_FAILURE}},
       ERROR_GEN_FAILURE, {}},
  };
  // Every answer by which a file system refuses the richer form falls back
  // to the plain one, which then lists everything.
  for (DWORD refusal : {ERROR_INVALID_PARAMETER, ERROR_NOT_SUPPORTED, ERROR_INVALID_LEVEL, ERROR_INVALID_FUNCTION,
                        ERROR_GEN_FAILURE, ERROR_INTERNAL_ERROR}) {
    out.push_back({"richer form refused, plain form lists",
                   {{kBothFirst, refusal},
                    {kFullFirst, ERROR_SUCCESS, {kDot, kDotDot, kFile, kFolder, kJunction}},
                    {kFullNext, ERROR_SUCCESS, {kPlaceholder, kOddName}},
                    {kFullNext, ERROR_NO_MORE_FILES}},
                   ERROR_SUCCESS,
                   kAll});
  }
  return out;
}

TEST(DirMembersWin32, ListsWhateverFormTheFileSystemGives) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(testing::Message() << c.what << ", first answer " << c.script.front().code);
    std::size_t asked = 0;
    // Stale members from an earlier read never survive.
    DirMembers members;
    members.add("stale", false);
    std::error_code error = readDirectoryMembers(playBack(c.script, asked), members);
    EXPECT_EQ(error.value(), static_cast<int>(c.error)) << error.message();
    EXPECT_EQ(asked, c.script.size());
    ASSERT_EQ(members.size(), c.members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
      EXPECT_EQ(members[i].name, c.members[i].name) << i;
      EXPECT_EQ(members[i].isDirectory, c.members[i].isDirectory) << members[i].name;
    }
  }
}

}  // namespace
}  // namespace sitebox::platform::win32
