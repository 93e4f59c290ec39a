#include "shared/secret_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace keyloft {
namespace {

// The bytes of a string's buffer up to its capacity, read before they are
// wiped through the same pointer.
bool all_zero(const char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] != '\0') return false;
  }
  return true;
}

TEST(SecretBuffer, WipingAWholeStringReachesPastItsEnd) {
  // A text cut shorter keeps its old tail in the block; a short text moved
  // away keeps all but its first byte inside the string object.
  std::string shortened(40, 's');
  shortened.resize(3);
  std::string moved_from = "short secret";
  const std::string taken = std::move(moved_from);
  for (std::string* text : {&shortened, &moved_from}) {
    const char* bytes = text->data();
    const std::size_t capacity = text->capacity();
    wipe_whole_string(*text);
    EXPECT_TRUE(text->empty());
    EXPECT_TRUE(all_zero(bytes, capacity));
  }
  EXPECT_EQ(taken, "short secret");
}

TEST(SecretBuffer, GrowingASecretKeepsItsText) {
  std::string text = "KEY=value";
  reserve_wiped(text, 100);
  EXPECT_EQ(text, "KEY=value");
  EXPECT_GE(text.capacity(), 100u);
  const std::size_t room = text.capacity();
  reserve_wiped(text, 10);
  EXPECT_EQ(text.capacity(), room);

  std::string grown;
  for (int i = 0; i < 200; ++i) append_wiped(grown, "0123456789");
  EXPECT_EQ(grown.size(), 2000u);
  EXPECT_EQ(grown.substr(1990), "0123456789");
}

}  // namespace
}  // namespace keyloft
