#include "text/control_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace sitebox::text {
namespace {

// Every byte value in every lane of the eight-byte steps and in the tail,
// beside clean neighbours of both kinds (plain letters and high bytes,
// which must not borrow into a flag).
TEST(MayHoldControlByte, FlagsExactlyTheBytesBelowTheBoundAndDel) {
  for (const unsigned char bound : {0x0e, 0x20}) {
    for (const char fill : {'a', '\xff'}) {
      for (std::size_t at = 0; at < 19; ++at) {
        for (int b = 0; b < 256; ++b) {
          std::string text(19, fill);
          text[at] = static_cast<char>(b);
          const bool expected = b < bound || b == 0x7f;
          ASSERT_EQ(mayHoldControlByte(text, bound), expected) << "bound " << int(bound) << " at " << at << " byte " << b;
        }
      }
    }
    EXPECT_FALSE(mayHoldControlByte("", bound));
  }
}

}  // namespace
}  // namespace sitebox::text
