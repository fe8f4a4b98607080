/*
 * Builds a child's environment in two passes: the first maps each upper-cased name to its last
 * index, the second copies the entries at those indexes, so their order and spelling are kept.
 */
#include "launcher/launch_environment.h"

#include <string_view>
#include <unordered_map>

namespace sitebox::launcher {
namespace {

std::string foldedName(std::string_view entry) {
  std::string name(environmentName(entry));
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

}  // namespace

std::string_view environmentName(std::string_view entry) {
  const std::size_t equals = entry.size() > 1 ? entry.find('=', 1) : std::string_view::npos;
  // Without a later '=' the whole entry is the name.
  return entry.substr(0, equals);
}

std::vector<std::string> launchEnvironment(const std::vector<std::string>& entries,
                                           const std::optional<std::string>& systemRoot) {
  std::unordered_map<std::string, std::size_t> last;
  for (std::size_t i = 0; i < entries.size(); ++i) last[foldedName(entries[i])] = i;

  std::vector<std::string> out;
  out.reserve(entries.size() + 1);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Of "Path=a" and "PATH=b" only the second stays.
    if (last[foldedName(entries[i])] == i) out.push_back(entries[i]);
  }
  // An entry already present wins over `systemRoot`, even with an empty value.
  if (!last.contains("SYSTEMROOT")) out.push_back("SYSTEMROOT=" + systemRoot.value_or(""));
  return out;
}

}  // namespace sitebox::launcher
