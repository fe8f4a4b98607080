// What the browser launch needs from the operating system: the environment,
// the identity of a file, and starting a program that nobody waits for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace sitebox::platform {

// The program that hands a URL to the user's default browser, and the
// arguments that come before the URL: rundll32 url.dll,FileProtocolHandler on
// Windows, xdg-open (open on macOS) elsewhere.
struct UrlOpener {
  std::string program;
  std::vector<std::string> leadingArguments;
};
UrlOpener urlOpener();

// The value of one environment variable; nullopt when it is not set (an empty
// value is set). Names are case-insensitive on Windows.
std::optional<std::string> environmentVariable(const std::string& name);

// The process's own environment, "name=value" entries in their order.
std::vector<std::string> environmentEntries();

// What makes a file itself: volume serial and file index on Windows, device
// and inode elsewhere.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the entry at `path` itself: a link is not followed.
std::error_code fileIdentity(const std::string& path, FileIdentity& out);

struct SpawnRequest {
  std::string program;                 // the file to run, as found by the search
  std::vector<std::string> arguments;  // argv; the first is the bare program name
  std::string commandLine;             // the arguments as one Windows command line
  // The child's environment; nullopt passes the program's own on unchanged.
  std::optional<std::vector<std::string>> environment;
};

// Starts the program detached: standard input, output and error on the null
// device, no other handle or descriptor inherited, the current directory
// inherited, never waited for, and leaving no zombie behind.
std::error_code spawnDetached(const SpawnRequest& request);

}  // namespace sitebox::platform
