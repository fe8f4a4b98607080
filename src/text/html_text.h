// Text placed inside HTML: the redirect notes and the folder listing.
#pragma once

#include <string>
#include <string_view>

namespace sitebox::text {

// Appends `text` with &, <, >, " and ' written as character references.
void appendHtmlEscaped(std::string& out, std::string_view text);

}  // namespace sitebox::text
