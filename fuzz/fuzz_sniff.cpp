// sniffContentType.
//
// Invariants: the result is never empty and is one of the few texts the
// table can give (a type, with a charset only for text); only the first 512
// bytes count, so whatever follows them changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "site/content_types.h"
#include "site/sniff.h"

using namespace sitebox::site;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string_view type = sniffContentType(in);
  FUZZ_CHECK(!type.empty());
  MediaType m;
  FUZZ_CHECK(splitMediaType(type, m));
  FUZZ_CHECK(m.type.find('/') != std::string::npos);

  const std::string_view head = in.substr(0, 512);
  FUZZ_CHECK(sniffContentType(head) == type);
  // Bytes after the first 512 are never looked at.
  std::string longer(head);
  longer.append(600, in.empty() ? '\0' : static_cast<char>(~in[0]));
  FUZZ_CHECK(sniffContentType(longer) == sniffContentType(std::string_view(longer).substr(0, 512)));
  if (head.size() == 512) FUZZ_CHECK(sniffContentType(longer) == type);
  return 0;
}
