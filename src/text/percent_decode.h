// Percent-decoding (RFC 3986 section 2.1), for request paths and for the
// extended parameter values of media types (RFC 2231 section 4).
#pragma once

#include <string>
#include <string_view>

namespace sitebox::text {

// Appends `in` to `out` with every "%" and two hexadecimal digits made the
// byte they stand for. False when a "%" is not followed by two such digits;
// `out` then holds a part of the decoding, to be thrown away.
bool percentDecode(std::string_view in, std::string& out);

}  // namespace sitebox::text
