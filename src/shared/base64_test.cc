#include "shared/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace keyloft {
namespace {

TEST(Base64, EncodesStandardVectorsWithPadding) {
  struct Case {
    std::string_view bytes;
    const char* text;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string_view("\xfb\xff\x00", 3), "+/8A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode_base64(c.bytes), c.text);
    Result<std::string> decoded = decode_base64(c.text);
    ASSERT_TRUE(decoded.ok()) << c.text;
    EXPECT_EQ(*decoded, c.bytes);
  }
}

TEST(Base64, RoundTripsEveryByteAndLength) {
  std::mt19937 rng(7);
  for (std::size_t length = 0; length < 70; ++length) {
    std::string bytes(length, '\0');
    for (char& b : bytes) b = static_cast<char>(rng() & 0xff);
    const std::string text = encode_base64(bytes);
    EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
    Result<std::string> decoded = decode_base64(text);
    ASSERT_TRUE(decoded.ok()) << text;
    EXPECT_EQ(*decoded, bytes);
  }
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(*decode_base64(encode_base64(all)), all);
}

TEST(Base64, RejectsEveryNonCanonicalText) {
  const std::string_view rejected[] = {
      "Zg",      // padding missing
      "Zg=",     // padding short
      "Zg===",   // surplus padding
      "Zm9vYg",  // padding missing after a full group
      "Zh==",    // non-zero trailing bits (one byte)
      "Zm9=",    // non-zero trailing bits (two bytes)
      "=",           "====",
      "Z===",        "Zg=a",
      "Z=g=",
      "Zg==Zm8=",  // padding before the end
      " Zg==",       "Zg== ",
      "Zg==\n",      "Zm9v\nYmFy",
      "Zm9v\tYmFy",  "Zm-v",
      "Zm_v",  // URL-safe alphabet
      "Zm9v.mFy",    std::string_view("Zm\0v", 4),
      "Zm\xc3\xa9v", "Z",
      "Zm9vY",
  };
  for (std::string_view text : rejected) {
    Result<std::string> decoded = decode_base64(text);
    ASSERT_FALSE(decoded.ok()) << "accepted: " << text;
    EXPECT_EQ(decoded.error(), AppError::message("invalid base64 data")) << text;
    // A reused buffer keeps what it held, also when the fault comes after
    // groups that decoded.
    std::string buffer = "held";
    EXPECT_FALSE(decode_base64_append(text, buffer).ok()) << text;
    EXPECT_EQ(buffer, "held") << text;
  }
}

TEST(Base64, AppendingDecodesAfterWhatTheBufferHolds) {
  std::string buffer;
  for (const std::string_view text : {"Zm9v", "", "YmE=", "cg=="}) {
    ASSERT_TRUE(decode_base64_append(text, buffer).ok()) << text;
  }
  EXPECT_EQ(buffer, "foobar");
}

// Every padded final group decodes exactly when it is the encoder's own
// spelling of what it decodes to: no second spelling of any byte string.
// Only the characters before the padding carry trailing bits, so the first
// character of "xyz=" is held fixed.
TEST(Base64, PaddedGroupsAcceptOnlyTheCanonicalSpelling) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  int accepted_two = 0;
  int accepted_three = 0;
  for (char a : alphabet) {
    for (char b : alphabet) {
      for (const std::string& text : {std::string{a, b} + "==", std::string{'Q', a, b} + "="}) {
        Result<std::string> decoded = decode_base64(text);
        if (!decoded.ok()) continue;
        ++(text[2] == '=' ? accepted_two : accepted_three);
        EXPECT_EQ(encode_base64(*decoded), text);
      }
    }
  }
  EXPECT_EQ(accepted_two, 64 * 4);
  EXPECT_EQ(accepted_three, 64 * 16);
}

TEST(Base64, IgnoredTrailingBitsAcceptEverySpellingOfTheSameBytesAndNothingElse) {
  const auto lenient = [](std::string_view text) { return decode_base64(text, Base64TrailingBits::Ignored); };
  EXPECT_EQ(*lenient("QR=="), "A");
  EXPECT_EQ(*lenient("QUI="), "AB");
  EXPECT_EQ(*lenient("QUJ="), "AB");
  EXPECT_EQ(*lenient("QUJD"), "ABC");
  for (const char* bad : {"QR=", "Q===", "QU=I", "QUI=QUJD", " QUI=", "QUI=\n", "QU-=", "Q"}) {
    EXPECT_FALSE(lenient(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace keyloft
