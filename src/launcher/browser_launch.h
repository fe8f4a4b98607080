#pragma once

#include <string>

namespace sitebox::launcher {

// Asks the system to open `url` in the default browser. Fire and forget:
// returns at once and is silent on every failure.
void openBrowser(const std::string& url);

}  // namespace sitebox::launcher
