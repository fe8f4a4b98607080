/*
 * Decodes in a single pass over the input, so "%2541" gives "%41" and goes no further.
 */
#include "text/percent_decode.h"

#include "text/hex.h"

namespace sitebox::text {

bool percentDecode(std::string_view in, std::string& out) {
  out.reserve(out.size() + in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    // Both digits must be there: "%4" stops here, as 0 + 2 reaches its size.
    if (i + 2 >= in.size()) return false;
    const int high = hexDigitValue(in[i + 1]);
    const int low = hexDigitValue(in[i + 2]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return true;
}

}  // namespace sitebox::text
