// The site folder as the handler sees it: slash-separated names in, open
// entries or a classified failure out. Nothing outside the root is reachable.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/files.h"
#include "site/site_entry.h"

namespace sitebox::site {

enum class OpenErrorKind { none, notFound, permissionDenied, unsafePath, other };

struct OpenFailure {
  OpenErrorKind kind = OpenErrorKind::none;
  std::error_code error;  // the operating system's error, for `other`
  explicit operator bool() const { return kind != OpenErrorKind::none; }
};

// Status of a path following links; platform::statusFollow in production.
using StatusSource = std::function<std::error_code(const std::string&, platform::FileStatus&)>;
// Whether the system treats a whole element (with extension) as a device.
using DosDeviceTest = bool (*)(std::string_view);

// CON, PRN, AUX, NUL, COM1-9, LPT1-9, COM/LPT with a superscript 1-3, CONIN$,
// CONOUT$; ASCII letters compared without case.
bool isReservedBaseName(std::string_view base);
bool isReservedDeviceName(std::string_view element,
                          DosDeviceTest isDosDevice = platform::isDosDeviceName);

// Appends a clean relative name ("a/b.txt") to `out` in the system's form,
// or refuses it (false, `out` unchanged): NUL, a reserved device element,
// and where the separator is a backslash also invalid UTF-8, ":" and "\"
// (streams, drives, separators).
bool localizeName(std::string_view name, std::string& out,
                  char separator = platform::pathSeparator(),
                  DosDeviceTest isDosDevice = platform::isDosDeviceName);

// notFound / permissionDenied by the error's class; otherwise walks the
// components of `fullPath` before the last, from the first: one that is not
// a folder means notFound, one whose status cannot be read means other, and
// so does a path whose folders all exist (the entry is there but would not
// open).
OpenFailure classifyOpenFailure(std::error_code error, std::string_view fullPath,
                                const StatusSource& statusOf, char separator = platform::pathSeparator());

class SiteFileSystem {
 public:
  explicit SiteFileSystem(std::string root, StatusSource statusOf = platform::statusFollow);

  // `name` is a clean path in the site: it begins with "/" and has no
  // empty, "." or ".." element (cleanSlashPath gives such a path). The
  // entry's name views `name`, which must outlive it.
  OpenFailure open(std::string_view name, SiteEntry& out) const { return openEntry(name, {}, out); }
  // The index page "index.html" of the folder `name` (clean, as above).
  OpenFailure openIndex(std::string_view name, SiteEntry& out) const { return openEntry(name, "index.html", out); }
  const std::string& root() const { return root_; }

 private:
  // `name`, and `element` in it when one is given.
  OpenFailure openEntry(std::string_view name, std::string_view element, SiteEntry& out) const;

  std::string root_;
  std::string_view rootName_;  // the last element of root_
  StatusSource statusOf_;
};

}  // namespace sitebox::site
