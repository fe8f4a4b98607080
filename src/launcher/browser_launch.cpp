// Placeholder until the launch is built.
#include "launcher/browser_launch.h"

namespace sitebox::launcher {
void openBrowser(const std::string&) {}
}  // namespace sitebox::launcher
