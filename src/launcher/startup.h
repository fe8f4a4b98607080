// The start-up sequence's fixed values and console texts.
//
// Nothing here is configurable: the folder name, the port and the address
// formats are constants of the program.
#pragma once

#include <string>
#include <string_view>

#include "launcher/windows_path.h"

namespace sitebox::launcher {

inline constexpr std::string_view siteFolderName = "public_html";
inline constexpr int port = 8080;
inline constexpr std::string_view routePattern = "/";

// "127.0.0.1:8080"
std::string listenAddress(int port);
// "http://127.0.0.1:8080" (no trailing slash)
std::string serverUrl(std::string_view address);

// The site folder beside the executable: the executable's folder joined with
// "public_html", cleaned.
std::string publicDirBeside(std::string_view exePath, PathStyle style);

// The console texts, each written with one write, line feeds included.
std::string executablePathFailureText(std::string_view message);
std::string folderMissingText();
std::string expectedAtText(std::string_view publicDir);
std::string startingText(std::string_view url);
std::string stopHintText();
std::string emptyLineText();
std::string serverFailureText(std::string_view message);
std::string portInUseText(int port);

}  // namespace sitebox::launcher
