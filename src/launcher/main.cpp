// sitebox: serves the folder public_html beside this program on
// http://127.0.0.1:8080 and asks the system to open it in the browser.
//
// Arguments and the working directory are ignored: the site folder is found
// from the executable's own path alone.
#include <memory>
#include <string>

#include "http/http_server.h"
#include "http/router.h"
#include "launcher/browser_launch.h"
#include "launcher/exit_prompt.h"
#include "launcher/startup.h"
#include "launcher/windows_path.h"
#include "platform/files.h"
#include "platform/system.h"
#include "site/site_handler.h"

using namespace sitebox;

int main() {
  platform::prepareProcess();

  std::string exePath;
  if (std::error_code ec = platform::executablePath(exePath)) {
    // No prompt here: there is nothing the user could fix by waiting.
    platform::writeStdout(launcher::executablePathFailureText(platform::errorMessage(ec)));
    platform::exitProcess(1);
  }
  const std::string publicDir = launcher::publicDirBeside(exePath, launcher::nativePathStyle());

  // Only a folder that plainly does not exist stops the start. A file, a
  // folder we may not read, or any other failure is left to the site
  // handler's error replies.
  platform::FileStatus status;
  if (std::error_code ec = platform::statusFollow(publicDir, status);
      ec && platform::classifyError(ec) == platform::ErrorClass::notFound) {
    platform::writeStdout(launcher::folderMissingText());
    platform::writeStdout(launcher::expectedAtText(publicDir));
    launcher::runExitPrompt();
  }

  const std::string addr = launcher::listenAddress(launcher::port);
  const std::string url = launcher::serverUrl(addr);

  auto router = std::make_shared<http::Router>();
  router->register_(std::string(launcher::routePattern), std::make_shared<site::SiteHandler>(publicDir));

  // The banner goes out before the bind, so it shows even when the bind fails.
  platform::writeStdout(launcher::startingText(url));
  platform::writeStdout(launcher::stopHintText());
  platform::writeStdout(launcher::emptyLineText());

  launcher::openBrowser(url);

  // Returns only when binding or accepting has failed for good; other
  // threads may still be serving, so the process ends without joining them.
  const std::string failure = http::HttpServer(addr, router).listenAndServe();
  platform::writeStdout(launcher::serverFailureText(failure));
  platform::writeStdout(launcher::portInUseText(launcher::port));
  launcher::runExitPrompt();
}
