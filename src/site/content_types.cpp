// Placeholder until the content-type table is built.
#include "site/content_types.h"

namespace sitebox::site {
std::string_view lookupExtensionType(std::string_view) { return {}; }
}  // namespace sitebox::site
