// Per-thread pools of fixed-size buffers. A connection lives on one thread,
// so a buffer goes back to the pool it came from, and an idle connection
// holds none. `Keep` bounds what a thread holds on to after a burst; the
// default is enough for the requests one thread has in flight under heavy
// load.
#pragma once

#include <cstddef>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace sitebox::platform {

template <std::size_t Size, std::size_t Keep = 1024>
class PooledBuffer {
 public:
  static constexpr std::size_t size = Size;
  PooledBuffer() = default;
  PooledBuffer(const PooledBuffer&) = delete;
  PooledBuffer& operator=(const PooledBuffer&) = delete;
  ~PooledBuffer() { release(); }

  char* data() {
    if (p_ == nullptr) p_ = take();
    return p_;
  }
  bool held() const { return p_ != nullptr; }
  void release() {
    if (p_ == nullptr) return;
    Pool& pool = local();
    if (pool.free.size() < Keep) {
      pool.free.push_back(p_);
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
  static Pool& local() {
    thread_local Pool pool;
    return pool;
  }
  static char* take() {
    Pool& pool = local();
    if (pool.free.empty()) return new char[Size];
    char* p = pool.free.back();
    pool.free.pop_back();
    return p;
  }
  char* p_ = nullptr;
};

// Strings whose room is kept on this thread for the next user: a request's
// fields, a reply's fields and its head are each built in one, and taking
// that room from the allocator anew for every request costs more than
// building them. Only room of a usual size is kept, and only so many.
class SpareStrings {
 public:
  // An empty string, with the room of an earlier one when there is one.
  static std::string take() {
    std::vector<std::string>& spare = local();
    if (spare.empty()) return std::string();
    std::string s = std::move(spare.back());
    spare.pop_back();
    return s;
  }
  // Keeps the room of `s` (left empty) for a later take.
  static void give(std::string& s) {
    const std::size_t room = s.capacity();
    if (room < kMinRoom || room > kMaxRoom) return;
    std::vector<std::string>& spare = local();
    if (spare.size() >= kKeep) return;
    s.clear();
    spare.push_back(std::move(s));
  }

 private:
  static constexpr std::size_t kMinRoom = 128, kMaxRoom = 8192, kKeep = 256;
  static std::vector<std::string>& local() {
    thread_local std::vector<std::string> spare;
    return spare;
  }
};

// One object in a pooled block of its own, for state too big to sit well
// where it is needed (a coroutine frame that would then no longer be reused).
template <typename T>
class PooledObject {
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

 public:
  template <typename... Args>
  explicit PooledObject(Args&&... args) : object_(new (block_.data()) T(std::forward<Args>(args)...)) {}
  PooledObject(const PooledObject&) = delete;
  PooledObject& operator=(const PooledObject&) = delete;
  ~PooledObject() { object_->~T(); }

  T& operator*() const { return *object_; }
  T* operator->() const { return object_; }

 private:
  PooledBuffer<sizeof(T)> block_;
  T* object_;
};

}  // namespace sitebox::platform
