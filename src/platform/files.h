// Files and folders of the site, and file status by path: the one view of the
// file system that everything above the platform wall uses.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace sitebox::platform {

// A point in time as seconds and nanoseconds since 1970-01-01 00:00:00 UTC.
struct Timestamp {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

struct FileStatus {
  bool isDirectory = false;
  std::int64_t size = 0;
  Timestamp modTime;
};

struct DirMember {
  std::string_view name;     // UTF-8 (WTF-8 on Windows), as stored on disk
  bool isDirectory = false;  // links and junctions are never directories here
};

// The members of a folder. Their names lie one after another in one string,
// so a large folder costs a few allocations rather than one a member (10,000
// members: some 3 million instructions and 2 MB of fresh pages a listing).
class DirMembers {
 public:
  void add(std::string_view name, bool isDirectory) {
    members_.push_back({names_.size(), static_cast<std::uint32_t>(name.size()), isDirectory});
    names_.append(name);
  }
  void clear() {
    names_.clear();
    members_.clear();
  }
  std::size_t size() const { return members_.size(); }
  bool empty() const { return members_.empty(); }
  // The room the members take.
  std::size_t bytesHeld() const { return names_.capacity() + members_.capacity() * sizeof(Entry); }
  DirMember operator[](std::size_t i) const { return member(members_[i]); }
  // Puts the members in the order `less` gives, comparing DirMembers.
  template <typename Less>
  void sort(Less less) {
    std::sort(members_.begin(), members_.end(),
              [&](const Entry& a, const Entry& b) { return less(member(a), member(b)); });
  }

 private:
  struct Entry {
    std::size_t at;
    std::uint32_t size;  // a name is at most a few kilobytes
    bool isDirectory;
  };
  DirMember member(const Entry& e) const { return {std::string_view(names_).substr(e.at, e.size), e.isDirectory}; }

  std::string names_;
  std::vector<Entry> members_;
};

// The class of an operating-system error that callers act on. `invalidName`:
// the system refuses the name itself (characters Windows does not allow in
// names, say), which is the asker's doing, not trouble on the server's side.
enum class ErrorClass { notFound, accessDenied, invalidName, other };
ErrorClass classifyError(std::error_code error);

// Status of a path, following symbolic links (and junctions on Windows).
std::error_code statusFollow(const std::string& path, FileStatus& out);

// The separator of the operating system's paths: '\\' on Windows, '/' elsewhere.
char pathSeparator();

// True when Windows treats the element as a DOS device (RtlIsDosDeviceName_U);
// always false where there is no such call.
bool isDosDeviceName(std::string_view element);

// An open file or folder. Reads name their offset and move nothing, so the
// bulk-send path and a multipart body can read the same file anywhere.
class File {
 public:
  File() = default;
  File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  // Opens an existing file or folder for reading: links followed, not
  // inherited by child processes; others may still read and write it, and
  // on Windows rename or delete it while it is open.
  // Anything that is neither a regular file nor a folder (a pipe, a socket,
  // a device) is refused as not found, so no read can wait forever.
  // `status`, when given, receives the status read from the new handle.
  static std::error_code open(const std::string& path, File& out, FileStatus* status = nullptr);

  bool isOpen() const { return handle_ != -1; }
  // Reads up to `size` bytes from `offset` (pread; ReadFile with the offset
  // in OVERLAPPED); `got` is 0 at or past the end of the file.
  std::error_code readAt(std::int64_t offset, void* buffer, std::size_t size, std::size_t& got) const;
  // Members of an open folder, without "." and "..".
  std::error_code readMembers(DirMembers& out);
  void close();

  // The path the system gives for the open file, for messages; empty when
  // it cannot tell.
  std::string path() const;

  // The descriptor (POSIX) or HANDLE (Windows), for the bulk-send path.
  std::intptr_t nativeHandle() const { return handle_; }

 private:
  std::intptr_t handle_ = -1;
};

}  // namespace sitebox::platform
