#include "launcher/program_search.h"

#include "text/ascii_case.h"

namespace sitebox::launcher {
namespace {

class SystemSearchHost final : public SearchHost {
 public:
  std::optional<std::string> variable(const std::string& name) const override {
    return platform::environmentVariable(name);
  }
  std::error_code status(const std::string& path, platform::FileStatus& out) const override {
    return platform::statusFollow(path, out);
  }
  std::error_code identity(const std::string& path, platform::FileIdentity& out) const override {
    return platform::fileIdentity(path, out);
  }
};

// A '.' after the last colon or separator: "C:\Windows\rundll32.exe" has one,
// "C:\v1.2\rundll32" has not.
bool hasExtension(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::size_t last = path.find_last_of(":\\/");
  return last == std::string_view::npos || dot > last;
}

bool isPlainFile(const SearchHost& host, const std::string& path) {
  platform::FileStatus status;
  return !host.status(path, status) && !status.isDirectory;
}

// The file that running `base` would start: the base itself when it already
// names a file (Windows: only when it has an extension), else the base with
// the first extension that gives a file which is not a folder.
std::optional<std::string> probe(const std::string& base, const std::vector<std::string>& extensions,
                                 PathStyle style, const SearchHost& host) {
  if ((style == PathStyle::posix || hasExtension(base)) && isPlainFile(host, base)) return base;
  for (const std::string& extension : extensions) {
    std::string candidate = base + extension;
    if (isPlainFile(host, candidate)) return candidate;
  }
  return std::nullopt;
}

bool sameFile(const SearchHost& host, const std::string& a, const std::string& b) {
  platform::FileIdentity first, second;
  if (host.identity(a, first) || host.identity(b, second)) return false;
  return first == second;
}

}  // namespace

const SearchHost& systemSearchHost() {
  static const SystemSearchHost host;
  return host;
}

std::vector<std::string> extensionList(const std::optional<std::string>& pathext) {
  std::vector<std::string> list;
  if (pathext) {
    std::string piece;
    for (std::size_t i = 0; i <= pathext->size(); ++i) {
      if (i == pathext->size() || (*pathext)[i] == ';') {
        if (!piece.empty()) list.push_back(piece.front() == '.' ? piece : "." + piece);
        piece.clear();
      } else {
        piece += text::asciiLower((*pathext)[i]);
      }
    }
  }
  if (list.empty()) list = {".com", ".exe", ".bat", ".cmd"};
  return list;
}

std::vector<std::string> splitSearchPath(std::string_view path, PathStyle style) {
  std::vector<std::string> pieces;
  if (style == PathStyle::posix) {
    // An empty piece is the current directory (POSIX exec rules); it stays
    // relative, so it can only ever give an implicit candidate.
    std::size_t start = 0;
    if (path.empty()) return pieces;
    while (true) {
      const std::size_t end = path.find(':', start);
      std::string_view piece = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
      pieces.emplace_back(piece.empty() ? "." : piece);
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    return pieces;
  }
  // Windows: a ';' inside double quotes belongs to the folder name, and the
  // quotes themselves are not part of it.
  std::string piece;
  bool quoted = false;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || (path[i] == ';' && !quoted)) {
      if (!piece.empty()) pieces.push_back(piece);
      piece.clear();
    } else if (path[i] == '"') {
      quoted = !quoted;
    } else {
      piece += path[i];
    }
  }
  return pieces;
}

SearchResult searchProgram(std::string_view name, PathStyle style, const SearchHost& host) {
  const std::string_view pathChars = style == PathStyle::windows ? ":\\/" : "/";
  if (name.empty() || name.find_first_of(pathChars) != std::string_view::npos) {
    return {{}, SearchError::notSearchable};
  }
  const std::string program(name);
  std::vector<std::string> extensions;
  if (style == PathStyle::windows) extensions = extensionList(host.variable("PATHEXT"));

  // The current directory first: what a shell would find there is remembered
  // but never run by itself.
  std::optional<std::string> implicit;
  if (style == PathStyle::posix || !host.variable("NoDefaultCurrentDirectoryInExePath")) {
    implicit = probe(program, extensions, style, host);
  }

  const std::optional<std::string> path = host.variable(style == PathStyle::windows ? "path" : "PATH");
  for (const std::string& piece : splitSearchPath(path.value_or(""), style)) {
    std::optional<std::string> hit = probe(joinPath(piece, program, style), extensions, style, host);
    if (!hit) continue;
    if (implicit && !sameFile(host, *implicit, *hit)) return {{}, SearchError::implicitRefused};
    if (!isAbsolutePath(*hit, style)) {
      if (!implicit) implicit = std::move(hit);
      continue;
    }
    return {std::move(*hit), SearchError::none};
  }
  return {{}, implicit ? SearchError::implicitRefused : SearchError::notFound};
}

}  // namespace sitebox::launcher
