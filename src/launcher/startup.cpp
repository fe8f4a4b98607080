/*
 * Builds the address, URL, folder path and console messages of start-up as plain strings, doing no
 * input or output itself.
 */
#include "launcher/startup.h"

namespace sitebox::launcher {

// A loopback address, so a server bound to it cannot be reached from other machines.
std::string listenAddress(int port) { return "127.0.0.1:" + std::to_string(port); }

std::string serverUrl(std::string_view address) { return "http://" + std::string(address); }

// For a bare "server.exe" the folder part is ".", which gives the relative path "public_html".
std::string publicDirBeside(std::string_view exePath, PathStyle style) {
  return joinPath(directoryOf(exePath, style), siteFolderName, style);
}

std::string executablePathFailureText(std::string_view message) {
  return "Error finding executable path: " + std::string(message) + "\n";
}

// The folder name is spelled out here, so a change to siteFolderName must be repeated in this
// text.
std::string folderMissingText() { return "Error: 'public_html' folder not found next to executable.\n"; }

std::string expectedAtText(std::string_view publicDir) { return "Expected at: " + std::string(publicDir) + "\n"; }

std::string startingText(std::string_view url) { return "Starting server at " + std::string(url) + "\n"; }

std::string stopHintText() { return "Press Ctrl+C to stop the server.\n"; }

std::string emptyLineText() { return "\n"; }

std::string serverFailureText(std::string_view message) {
  return "Error starting server: " + std::string(message) + "\n";
}

// The parameter hides the namespace constant `port`, so the text shows the number passed in.
std::string portInUseText(int port) {
  return "Port " + std::to_string(port) + " might be in use. Close other instances and try again.\n";
}

}  // namespace sitebox::launcher
