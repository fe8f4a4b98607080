// Content type from the first bytes of a file, for files whose extension has
// no type: an ordered table of byte signatures after the WHATWG MIME Sniffing
// Standard, ending with a rule that takes any text free of binary bytes.
#pragma once

#include <string_view>

namespace sitebox::site {

// Only the first 512 bytes of data are looked at. Never empty; data that no
// rule accepts is "application/octet-stream". Pure; safe on any thread.
std::string_view sniffContentType(std::string_view data);

}  // namespace sitebox::site
