/*
 * Compares the program's own minisign reader with the minisign tool on many slightly altered
 * files, then checks which failure a bad signature gives. SetUp signs kData with a fresh key in a
 * temporary folder and keeps the four lines of the signature file apart; the tests alter these
 * lines and file() joins them again. expect_minisign_agrees compares the two verdicts without
 * saying which is right, so a case in its tables proves agreement, not acceptance. The last test
 * expects exact messages instead.
 */
#include "platform/minisign.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/base64.h"
#include "support/minisign_keys.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

namespace keyloft {
namespace {

constexpr std::string_view kData = "#!/bin/sh\necho new program\n";

// Whether this reader takes `signature_file` (and the key file) as
// minisign -V does: read, then checked against `kData`.
bool we_verify(std::string_view public_file, std::string_view signature_file) {
  // The parsers take the whole file in base64, on top of the base64 inside its lines. A file that
  // does not parse and one that does not verify both end as false.
  Result<MinisignPublicKey> key = parse_minisign_public_key(encode_base64(public_file));
  Result<MinisignSignature> signature = parse_minisign_signature(encode_base64(signature_file));
  return key.ok() && signature.ok() && verify_minisign(*key, *signature, kData).ok();
}

// Flips the lowest bit of the last data character's base64 index: 'A' (0) becomes 'B' (1), and 'B'
// becomes 'A'. `padding` is the number of '=' that end `line`. With one '=' that character has two
// unused low bits, with two it has four, so the decoded bytes stay the same and only a strict
// decoder objects.
std::string with_last_base64_character_changed(std::string line, int padding) {
  // The bits of the last data character that hold no byte.
  char& last = line[line.size() - 1 - padding];
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  last = alphabet[alphabet.find(last) ^ 1];
  return line;
}

// `file` is a std::string because some cases hold a NUL that must count as content.
struct FileCase {
  const char* name;
  std::string file;
};

class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = make_signing_key(dir_, "key");
    public_file_ = read_file(key_.public_file);
    const std::string made = minisign_signature_file(dir_, key_, kData);
    std::vector<std::string> lines;
    // Relies on a line end after the last line: `at` then reaches made.size() and the loop ends.
    // The lines are kept without their '\n'.
    for (std::size_t at = 0; at < made.size();) {
      const std::size_t end = made.find('\n', at);
      lines.push_back(made.substr(at, end - at));
      at = end + 1;
    }
    // Stops SetUp before the indexing below, and a fatal failure here also keeps the test body
    // from running.
    ASSERT_EQ(lines.size(), 4u);
    untrusted_ = lines[0];
    signature_ = lines[1];
    trusted_ = lines[2];
    global_ = lines[3];
  }

  std::string file(const std::string& untrusted, const std::string& signature, const std::string& trusted,
                   const std::string& global, const std::string& end = "\n") const {
    return untrusted + "\n" + signature + "\n" + trusted + "\n" + global + end;
  }

  // Every case is put to Debian's minisign as well: the two readers must agree.
  void expect_minisign_agrees(const std::vector<FileCase>& signature_files,
                              const std::vector<FileCase>& public_files) {
    for (const FileCase& c : signature_files) {
      EXPECT_EQ(we_verify(public_file_, c.file), minisign_verifies(dir_, key_.public_file, c.file, kData))
          << "signature file: " << c.name;
    }
    // The public key cases share this valid signature file, so only the key file can change the
    // verdict.
    const std::string good = file(untrusted_, signature_, trusted_, global_);
    for (const FileCase& c : public_files) {
      write_file(dir_ / "variant.pub", c.file);
      EXPECT_EQ(we_verify(c.file, good), minisign_verifies(dir_, dir_ / "variant.pub", good, kData))
          << "public key file: " << c.name;
    }
  }

  TempDir dir_;
  SigningKey key_;
  std::string public_file_;
  std::string untrusted_, signature_, trusted_, global_;
};

TEST_F(MinisignTest, ReadsSignatureFilesAsMinisignDoesNoLooser) {
  const std::string u = untrusted_, s = signature_, t = trusted_, g = global_;
  // Accepted by minisign, and so here: what it leaves unread after the last
  // line, and line ends it cuts off.
  EXPECT_TRUE(we_verify(public_file_, file(u, s, t, g) + "\n"));
  EXPECT_TRUE(we_verify(public_file_, file(u, s, t, g) + "a fifth line\n"));

  // With the 17 bytes of "trusted comment: " these lines are 8190 and 8191 bytes long before their
  // line end. Each set is made for its own comment, which leaves the length as the only thing to
  // refuse.
  const SignatureLines longest = signature_lines(key_, kData, std::string(8173, 'c'));
  const SignatureLines too_long = signature_lines(key_, kData, std::string(8174, 'c'));
  const SignatureLines legacy = signature_lines(key_, kData, "legacy", /*prehashed=*/false);
  const SignatureLines empty_comment = signature_lines(key_, kData, "");
  // A case below adds "\rignored" to this trusted line. The global signature covers the comment
  // "cut" alone, so it holds only for a reader that ends the line at the CR.
  const SignatureLines cut = signature_lines(key_, kData, "cut");
  // The untrusted prefix has 19 bytes, so 1003 and 1004 'u's make lines of 1022 and 1023. The
  // signature line encodes 74 bytes (algorithm 2, key id 8, signature 64) and ends in one '='; the
  // global line encodes 64 and ends in two, hence the 1 and 2 passed for the unused bits.
  const std::vector<FileCase> signature_files = {
      {"as minisign wrote it", file(u, s, t, g)},
      {"an empty line added", file(u, s, t, g) + "\n"},
      {"a fifth line", file(u, s, t, g) + "a fifth line\n"},
      {"no line end after the last line", file(u, s, t, g, "")},
      {"CR LF line ends", u + "\r\n" + s + "\r\n" + t + "\r\n" + g + "\r\n"},
      {"CR line ends only", u + "\r" + s + "\r" + t + "\r" + g + "\r"},
      {"an empty line after the first", u + "\n\n" + s + "\n" + t + "\n" + g + "\n"},
      {"an empty line after the third", file(u, s, t, "\n" + g)},
      {"an empty first line", "\n" + file(u, s, t, g)},
      {"the signature line with a space after it", file(u, s + " ", t, g)},
      {"the signature line with two spaces after it", file(u, s + "  ", t, g)},
      {"the signature line with CR and more after it", file(u, s + "\rx", t, g)},
      {"the signature line with two CRs", file(u, s + "\r\r", t, g)},
      {"the signature line cut by a NUL", file(u, s + std::string(1, '\0'), t, g)},
      {"the global line with a space after it", file(u, s, t, g + " ")},
      {"the global line with CR and more after it", file(u, s, t, g + "\rmore")},
      {"the global line with three CRs", file(u, s, t, g + "\r\r\r")},
      {"the global line with a NUL and more", file(u, s, t, g + std::string(1, '\0') + "more")},
      {"the global line with two more characters", file(u, s, t, g + "xy")},
      {"the untrusted comment without its space", file("untrusted comment:x", s, t, g)},
      {"the untrusted comment in capitals", file("Untrusted comment: x", s, t, g)},
      {"the untrusted comment cut at a CR", file("untrusted comment: \rx", s, t, g)},
      {"the untrusted comment with a NUL",
       file("untrusted comment: a" + std::string(1, '\0') + "b", s, t, g)},
      {"an untrusted comment of 1022 bytes", file("untrusted comment: " + std::string(1003, 'u'), s, t, g)},
      {"an untrusted comment of 1023 bytes", file("untrusted comment: " + std::string(1004, 'u'), s, t, g)},
      {"the trusted prefix without its space", file(u, s, "trusted comment:" + t.substr(17), g)},
      {"the trusted comment cut at a CR", file(u, cut.signature, cut.trusted + "\rignored", cut.global)},
      {"the trusted comment with spaces after it", file(u, s, t + "  ", g)},
      {"an empty trusted comment",
       file(u, empty_comment.signature, empty_comment.trusted, empty_comment.global)},
      {"the longest trusted comment", file(u, longest.signature, longest.trusted, longest.global)},
      {"a trusted comment one byte longer", file(u, too_long.signature, too_long.trusted, too_long.global)},
      {"a signature over the bytes themselves", file(u, legacy.signature, legacy.trusted, legacy.global)},
      {"unused bits set in the signature", file(u, with_last_base64_character_changed(s, 1), t, g)},
      {"unused bits set in the global signature", file(u, s, t, with_last_base64_character_changed(g, 2))},
      {"the signature without its padding", file(u, s.substr(0, s.size() - 1), t, g)},
      {"three lines", u + "\n" + s + "\n" + t + "\n"},
      {"another algorithm", file(u, encode_base64("EX" + decode_base64(s)->substr(2)), t, g)},
      {"nothing", ""},
  };
  const std::string p = public_file_;
  const std::string comment = p.substr(0, p.find('\n'));
  // A public key is 42 bytes (algorithm 2, key id 8, key 32), exactly 56 base64 characters without
  // padding.
  const std::string key_line = p.substr(p.find('\n') + 1, 56);
  // Where the key follows 1023 bytes directly, no '\n' parts them: only a reader that takes the
  // first line in pieces of bounded length finds a key there.
  const std::vector<FileCase> public_files = {
      {"as minisign wrote it", p},
      {"an empty line added", p + "\n"},
      {"a third line", p + "more\n"},
      {"no line end", comment + "\n" + key_line},
      {"any first line", "hello\n" + key_line + "\n"},
      {"an empty first line", "\n" + key_line + "\n"},
      {"CR LF line ends", comment + "\r\n" + key_line + "\r\n"},
      {"the key with a space after it", comment + "\n" + key_line + " \n"},
      {"the key with CR and more after it", comment + "\n" + key_line + "\rmore\n"},
      {"the key with more after it", comment + "\n" + key_line + "xy\n"},
      {"the key line alone", key_line + "\n"},
      {"a first line of 1022 bytes", std::string(1022, 'u') + "\n" + key_line + "\n"},
      {"a first line of 1023 bytes", std::string(1023, 'u') + "\n" + key_line + "\n"},
      {"a first line of 1023 bytes the key follows", std::string(1023, 'u') + key_line + "\n"},
      {"the comment only", comment + "\n"},
  };
  expect_minisign_agrees(signature_files, public_files);
}

TEST_F(MinisignTest, ChecksTheKeyIdTheSignatureAndTheTrustedCommentInThatOrder) {
  const SigningKey other = make_signing_key(dir_, "other");
  const MinisignPublicKey key = *parse_minisign_public_key(key_.pubkey_base64);
  const MinisignPublicKey other_key = *parse_minisign_public_key(other.pubkey_base64);
  const MinisignSignature signature =
      *parse_minisign_signature(encode_base64(file(untrusted_, signature_, trusted_, global_)));
  EXPECT_TRUE(signature.prehashed);
  EXPECT_EQ(signature.trusted_comment, "keyloft test");
  EXPECT_TRUE(verify_minisign(key, signature, kData).ok());

  // Fed in two pieces, "#!/bi" and the rest, the prehash must verify like the data in one piece.
  MinisignPrehash prehash;
  prehash.update(kData.substr(0, 5));
  prehash.update(kData.substr(5));
  EXPECT_TRUE(verify_minisign_prehashed(key, signature, prehash.finish()).ok());

  // Both signatures stay as they were, so the one over the data still holds and only the global
  // one fails.
  MinisignSignature forged = signature;
  forged.trusted_comment = "keyloft TEST";
  // With other_key both the key id and the signature are wrong, so the message about the key shows
  // that the id is checked first. The members `key` and `signature` are references to the locals
  // above, which outlive the table.
  const struct {
    const char* name;
    const MinisignPublicKey& key;
    const MinisignSignature& signature;
    std::string data;
    std::string failure;
  } cases[] = {
      {"another key", other_key, signature, std::string(kData), "the update is signed by another key"},
      {"other data", key, signature, "#!/bin/sh\necho other\n",
       "the update's signature does not match its contents"},
      {"another trusted comment", key, forged, std::string(kData),
       "the update signature's trusted comment does not verify"},
  };
  for (const auto& c : cases) {
    Status verified = verify_minisign(c.key, c.signature, c.data);
    ASSERT_FALSE(verified.ok()) << c.name;
    EXPECT_EQ(verified.error().display(), c.failure) << c.name;
  }
  EXPECT_EQ(parse_minisign_signature("not base64").error().display(),
            "the update signature is not a minisign signature");
}

}  // namespace
}  // namespace keyloft
