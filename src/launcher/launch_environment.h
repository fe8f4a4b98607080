// The environment block handed to the program started on Windows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sitebox::launcher {

// The name part of an environment entry: up to the first '=' that is not the
// entry's first character (Windows keeps per-drive folders as "=C:=C:\dir").
std::string_view environmentName(std::string_view entry);

// `entries` in their order, where of several entries whose names are equal
// without regard to (ASCII) case only the last one remains; when no entry is
// named SYSTEMROOT, "SYSTEMROOT=" and `systemRoot` are appended, since many
// Windows components fail to start without it.
std::vector<std::string> launchEnvironment(const std::vector<std::string>& entries,
                                           const std::optional<std::string>& systemRoot);

}  // namespace sitebox::launcher
