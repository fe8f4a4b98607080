// Placeholder until sniffing is built.
#include "site/sniff.h"

namespace sitebox::site {
std::string_view sniffContentType(std::string_view) { return "application/octet-stream"; }
}  // namespace sitebox::site
