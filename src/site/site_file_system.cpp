#include "site/site_file_system.h"

#include <algorithm>
#include <cassert>

#include "http/service_log.h"
#include "site/path_rules.h"
#include "text/ascii_case.h"

namespace sitebox::site {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    auto second = static_cast<unsigned char>(text[i + 1]);
    if (second < low || second > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if (next < 0x80 || next > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

bool isComOrLpt(std::string_view prefix) {
  return text::equalsIgnoringCase(prefix, "COM") || text::equalsIgnoringCase(prefix, "LPT");
}

}  // namespace

bool isReservedBaseName(std::string_view base) {
  switch (base.size()) {
    case 3:
      return text::equalsIgnoringCase(base, "CON") || text::equalsIgnoringCase(base, "PRN") ||
             text::equalsIgnoringCase(base, "AUX") || text::equalsIgnoringCase(base, "NUL");
    case 4:
      return isComOrLpt(base.substr(0, 3)) && base[3] >= '1' && base[3] <= '9';
    case 5: {
      // Superscript one, two and three: U+00B9, U+00B2, U+00B3.
      std::string_view digit = base.substr(3);
      return isComOrLpt(base.substr(0, 3)) &&
             (digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3");
    }
    case 6:
      return text::equalsIgnoringCase(base, "CONIN$");
    case 7:
      return text::equalsIgnoringCase(base, "CONOUT$");
    default:
      return false;
  }
}

bool isReservedDeviceName(std::string_view element, DosDeviceTest isDosDevice) {
  // Every reserved name begins with A, C, L, N or P: most elements are ruled
  // out by their first byte, before any search.
  if (element.empty()) return false;
  switch (element[0] | 0x20) {
    case 'a':
    case 'c':
    case 'l':
    case 'n':
    case 'p':
      break;
    default:
      return false;
  }
  // The base ends at the first "." or ":", less the spaces before them. A
  // reserved one is at most 7 bytes with no space inside, so the look ends
  // there, however long the element.
  std::size_t cut = 0;
  while (cut < element.size() && cut < 8 && element[cut] != '.' && element[cut] != ':' && element[cut] != ' ') ++cut;
  if (cut == 8) return false;
  std::size_t end = cut;
  while (end < element.size() && element[end] == ' ') ++end;
  if (end < element.size() && element[end] != '.' && element[end] != ':') return false;  // a space inside
  const std::string_view base = element.substr(0, cut);
  if (!isReservedBaseName(base)) return false;
  if (base.size() == element.size()) return true;
  // With an extension or trailing spaces it depends on the system's own rule.
  return isDosDevice(element);
}

bool localizeName(std::string_view name, std::string& out, char separator, DosDeviceTest isDosDevice) {
  if (name.find('\0') != std::string_view::npos) return false;
  bool windowsRules = separator == '\\';
  // Windows names are UTF-16: a name that is not UTF-8 cannot exist there.
  // On POSIX a name is bytes, and old archives hold names in other encodings;
  // the listing links them percent-encoded, and those links must serve them.
  if (windowsRules && !isValidUtf8(name)) return false;
  // On Windows ":" names streams and drives and "\" separates; elsewhere
  // both are ordinary bytes of a name.
  if (windowsRules && name.find_first_of(":\\") != std::string_view::npos) return false;
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view element = name.substr(start, end - start);
    if (isReservedDeviceName(element, isDosDevice)) return false;
    if (windowsRules && element != "." && isOnlyDotsAndSpaces(element)) return false;
    start = end + 1;
  }
  const std::size_t at = out.size();
  out.append(name);
  if (separator != '/') std::replace(out.begin() + static_cast<std::ptrdiff_t>(at), out.end(), '/', separator);
  return true;
}

OpenFailure classifyOpenFailure(std::error_code error, std::string_view fullPath, const StatusSource& statusOf,
                                char separator) {
  switch (platform::classifyError(error)) {
    case platform::ErrorClass::notFound:
      return {OpenErrorKind::notFound, error};
    case platform::ErrorClass::accessDenied:
      return {OpenErrorKind::permissionDenied, error};
    case platform::ErrorClass::invalidName:
    case platform::ErrorClass::other:
      break;
  }
  // Only an element on the way that is no folder makes the name one that
  // cannot exist. The last element is not asked about: when it exists and
  // still will not open (no descriptor left, no memory, a disk error,
  // another program holding it exclusively) the fault is the server's.
  // A leading run of separators (the POSIX root, a UNC prefix) stays in front
  // of every prefix the walk looks at.
  std::size_t first = fullPath.find_first_not_of(separator);
  if (first == std::string_view::npos) return {OpenErrorKind::other, error};
  std::string prefix(fullPath.substr(0, first));
  std::size_t i = first;
  while (i < fullPath.size()) {
    std::size_t end = fullPath.find(separator, i);
    if (end == std::string_view::npos) end = fullPath.size();
    if (fullPath.find_first_not_of(separator, end) == std::string_view::npos) break;  // the last element
    std::string_view component = fullPath.substr(i, end - i);
    i = end + 1;
    if (component.empty()) continue;
    prefix += component;
    // "C:" alone names the drive's current folder; its root is "C:\".
    std::string probe = prefix;
    if (component.back() == ':' && probe.size() == component.size()) probe += separator;
    platform::FileStatus status;
    if (statusOf(probe, status)) return {OpenErrorKind::other, error};
    if (!status.isDirectory) return {OpenErrorKind::notFound, error};
    prefix += separator;
  }
  return {OpenErrorKind::other, error};
}

SiteFileSystem::SiteFileSystem(std::string root, StatusSource statusOf)
    : root_(std::move(root)), statusOf_(std::move(statusOf)) {
  std::string_view name = root_;
  while (name.size() > 1 && (name.back() == platform::pathSeparator() || name.back() == '/')) name.remove_suffix(1);
  const std::size_t cut = name.find_last_of(platform::pathSeparator() == '/' ? std::string_view("/") : "/\\");
  rootName_ = cut == std::string_view::npos ? name : name.substr(cut + 1);
}

OpenFailure SiteFileSystem::openEntry(std::string_view name, std::string_view element, SiteEntry& out) const {
  // The request path is cleaned once, by the handler.
  assert(!name.empty() && name.front() == '/' && cleanSlashPath(name) == name);
  const std::string_view relative = name.substr(1);
  const char separator = platform::pathSeparator();
  // The folder's path makes this longer than a short string holds: the
  // thread keeps one buffer for it rather than allocating one every time.
  thread_local std::string fullPath;
  if (fullPath.capacity() > 4096) fullPath = std::string();  // the room of a very long name is not kept
  fullPath = root_;
  if (!relative.empty()) {
    fullPath += separator;
    if (!localizeName(relative, fullPath)) return {OpenErrorKind::unsafePath, {}};
  }
  if (!element.empty()) {
    fullPath += separator;
    fullPath += element;
  }
  platform::File file;
  platform::FileStatus status;
  if (std::error_code error = platform::File::open(fullPath, file, &status)) {
    const OpenFailure failure = classifyOpenFailure(error, fullPath, statusOf_, separator);
    // An entry that exists but would not open is the server's trouble, and
    // the operator is told; a name the system refuses is the asker's.
    if (failure.kind == OpenErrorKind::other && platform::classifyError(error) != platform::ErrorClass::invalidName) {
      http::logFileTrouble("opening", fullPath, error);
    }
    return failure;
  }
  // The request's own letters, not the ones stored on disk.
  const std::string_view entryName =
      !element.empty() ? element : relative.empty() ? rootName_ : name.substr(name.rfind('/') + 1);
  out = SiteEntry(std::move(file), entryName, status);
  return {};
}

}  // namespace sitebox::site
