// A quick look for control bytes in short texts such as field values.
#pragma once

#include <string_view>

namespace sitebox::text {

// False only when no byte of `text` is below `bound` (at most 0x80) and
// none is DEL (0x7f). Eight bytes at a time: callers keep an exact
// byte-by-byte path for the rare text this flags.
bool mayHoldControlByte(std::string_view text, unsigned char bound);

}  // namespace sitebox::text
