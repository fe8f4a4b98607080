#include "launcher/browser_launch.h"

#include "launcher/command_line.h"
#include "launcher/launch_environment.h"
#include "launcher/program_search.h"
#include "platform/launch.h"

namespace sitebox::launcher {

void openBrowser(const std::string& url) {
  const platform::UrlOpener opener = platform::urlOpener();
  const PathStyle style = nativePathStyle();
  const SearchResult found = searchProgram(opener.program, style, systemSearchHost());
  if (found.error != SearchError::none) return;

  platform::SpawnRequest request;
  request.program = found.path;
  // The child sees its bare name as argv[0], not the path it was found at.
  request.arguments.push_back(opener.program);
  request.arguments.insert(request.arguments.end(), opener.leadingArguments.begin(),
                           opener.leadingArguments.end());
  request.arguments.push_back(url);
  if (style == PathStyle::windows) {
    request.commandLine = makeCommandLine(request.arguments);
    request.environment =
        launchEnvironment(platform::environmentEntries(), platform::environmentVariable("SYSTEMROOT"));
  }
  // Fire and forget: a launch that fails leaves the user to open the page.
  (void)platform::spawnDetached(request);
}

}  // namespace sitebox::launcher
