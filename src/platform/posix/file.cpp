// Placeholder until files are built for this platform.
#include "platform/files.h"

namespace sitebox::platform {
File::File(File&& other) noexcept : handle_(other.handle_), position_(other.position_) { other.handle_ = -1; }
File& File::operator=(File&& other) noexcept {
  std::swap(handle_, other.handle_);
  std::swap(position_, other.position_);
  return *this;
}
File::~File() = default;
std::error_code File::open(const std::string&, File&) { return std::make_error_code(std::errc::not_supported); }
bool File::isOpen() const { return handle_ != -1; }
std::error_code File::status(FileStatus&) const { return std::make_error_code(std::errc::not_supported); }
std::error_code File::read(void*, std::size_t, std::size_t& got) { got = 0; return {}; }
std::error_code File::seek(std::int64_t offset) { position_ = offset; return {}; }
std::error_code File::readMembers(std::vector<DirMember>&) { return std::make_error_code(std::errc::not_supported); }
void File::close() { handle_ = -1; }
char pathSeparator() { return '/'; }
bool isDosDeviceName(std::string_view) { return false; }
}  // namespace sitebox::platform
