// Per-thread pools of fixed-size buffers, and of string room. A connection
// lives on one thread, so a buffer goes back to the pool it came from, and
// an idle connection holds none.
//
// What a thread keeps for reuse is bounded in bytes, not in blocks: a burst
// of many busy connections leaves at most kKeepBytes behind in each pool,
// whatever the size of its blocks. 256 KiB holds the input buffers of 64
// connections busy at once on one thread (the load this server is measured
// under); past that, taking a buffer is an allocation like any other.
//
// Giving back never allocates, for it runs in destructors, where running
// out of memory must not end the process: a free list is given the room of
// its whole cap the first time a thread takes from it, and keeps only what
// fits that room. Should even that room not be had, the thread keeps
// nothing and every give-back is a plain release.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sitebox::platform {

inline constexpr std::size_t kKeepBytes = 256 * 1024;

// In a sanitizer build the pools keep nothing: every buffer and string room
// is fresh memory, and memory given back is freed, so that a use after it
// was given back shows as one.
#if defined(SITEBOX_SANITIZED)
inline constexpr bool kPoolsKeep = false;
#else
inline constexpr bool kPoolsKeep = true;
#endif

// Gives `list` room for `n` entries, or leaves it without room when memory
// is short: a pool without room keeps nothing, which costs speed, not service.
template <typename T>
void reserveQuietly(std::vector<T>& list, std::size_t n) noexcept {
  try {
    list.reserve(n);
  } catch (const std::bad_alloc&) {
  }
}

template <std::size_t Size, std::size_t KeepBytes = kKeepBytes>
class PooledBuffer {
  static_assert(Size <= KeepBytes, "a pool that keeps nothing is not a pool");

 public:
  static constexpr std::size_t size = Size;
  PooledBuffer() = default;
  PooledBuffer(const PooledBuffer&) = delete;
  PooledBuffer& operator=(const PooledBuffer&) = delete;
  ~PooledBuffer() { release(); }

  // The buffer, taken from the pool on first use.
  char* data() {
    if (p_ == nullptr) p_ = take();
    return p_;
  }
  // The buffer if one is held, else null.
  const char* peek() const { return p_; }
  void release() noexcept {
    if (p_ == nullptr) return;
    std::vector<char*>& free = local();
    if (kPoolsKeep && free.size() < kCap && free.size() < free.capacity()) {
      free.push_back(p_);
    } else {
      delete[] p_;
    }
    p_ = nullptr;
  }

 private:
  struct Pool {
    std::vector<char*> free;
    ~Pool() {
      for (char* p : free) delete[] p;
    }
  };
  static std::vector<char*>& local() {
    thread_local Pool pool;
    return pool.free;
  }
  static constexpr std::size_t kCap = KeepBytes / Size;
  static char* take() {
    std::vector<char*>& free = local();
    if (free.capacity() == 0) reserveQuietly(free, kCap);
    if (free.empty()) return new char[Size];
    char* p = free.back();
    free.pop_back();
    return p;
  }
  char* p_ = nullptr;
};

// Strings whose room is kept on this thread for the next user: a request's
// fields, a reply's fields and its head are each built in one, and taking
// that room from the allocator anew for every request costs more than
// building them. Only room of a usual size is kept, kKeepBytes in all.
class SpareStrings {
 public:
  // An empty string, with the room of an earlier one when there is one.
  static std::string take() {
    Spare& spare = local();
    if (spare.strings.capacity() == 0) reserveQuietly(spare.strings, kCap);
    if (spare.strings.empty()) return std::string();
    std::string s = std::move(spare.strings.back());
    spare.strings.pop_back();
    spare.bytes -= s.capacity();
    return s;
  }
  // Keeps the room of `s` (left empty) for a later take.
  static void give(std::string& s) noexcept {
    if (!kPoolsKeep) return;
    const std::size_t room = s.capacity();
    if (room < kMinRoom || room > kMaxRoom) return;
    Spare& spare = local();
    if (spare.bytes + room > kKeepBytes || spare.strings.size() == spare.strings.capacity()) return;
    s.clear();
    spare.bytes += room;
    spare.strings.push_back(std::move(s));
  }

 private:
  static constexpr std::size_t kMinRoom = 128, kMaxRoom = 8192;
  // As many strings as kKeepBytes holds at the least room kept.
  static constexpr std::size_t kCap = kKeepBytes / kMinRoom;
  struct Spare {
    std::vector<std::string> strings;
    std::size_t bytes = 0;
  };
  static Spare& local() {
    thread_local Spare spare;
    return spare;
  }
};

}  // namespace sitebox::platform
