/*
 * Holds the workspace cryptography to known answers, round trips and an exact choice of error for
 * broken input. Values are sealed with encrypt_value and then opened through decrypt_value,
 * decrypt_entry_value, an EntryValueOpener or a database row, so the same record format is
 * exercised at each level. Fixed key derivation, AES-GCM and SHA-256 results tie the code to
 * outside references that a round trip alone could not check. Failure cases compare the precise
 * error, because which check answers first is part of what callers see. The helpers at the top
 * convert hex and supply one shared key, and the stored-entry tests get a new in-memory database
 * each.
 */
#include "modules/workspace/crypto.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "modules/database/connection.h"
#include "shared/base64.h"
#include "support/memory_database.h"

namespace keyloft {
namespace {

// Reads two digits at a time, so "cafe" gives the bytes 0xca and 0xfe. An odd last digit is
// dropped, and std::stoi throws on a pair that does not start with a hex digit.
std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// The loop takes each byte as unsigned char so that both halves index within 0 to 15; 0xd0 gives
// 'd' then '0'. With a signed char, 0xff would shift to a negative index.
std::string to_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0f];
  }
  return out;
}

// The same 32 bytes on every call, so records sealed in one place open in another, and failure
// cases can spell the matching key as 32 times 'k'.
SecretBuffer test_key() {
  return SecretBuffer(std::string(32, 'k'));
}

const AppError kInvalidBase64 = AppError::message("invalid base64 data");

// --- Key derivation (each successful derivation costs tens of milliseconds) ---

TEST(DeriveKey, MatchesArgon2idKnownAnswer) {
  // Sixteen bytes are five groups of three and one left over, hence 24 characters ending in "==".
  // Checking the text first separates an encoder fault from a derivation fault.
  const std::string salt = encode_base64(from_hex("000102030405060708090a0b0c0d0e0f"));
  ASSERT_EQ(salt, "AARBQzMONluMUJxQMD0THd==");
  Result<SecretBuffer> key = derive_key("correct horse", salt);
  ASSERT_TRUE(key.ok()) << key.error().diagnostic();
  // Argon2id's memory size, pass count, lane count and version all feed the output, so a change to
  // one of them fails here. Such a change would also derive different keys from existing
  // passphrases and salts.
  EXPECT_EQ(to_hex(key->view()), "d00b90c40f918cf889780d7d3a9ec3c2b1719df87dc5e4d4d93ea6163db04e17");
}

TEST(DeriveKey, SaltMustDecodeToAtLeastEightBytes) {
  // Seven bytes encode to well-formed Base64, so the refusal comes from the length and is Crypto,
  // not the decoder's message.
  Result<SecretBuffer> seven = derive_key("pw", encode_base64(std::string(7, 's')));
  ASSERT_FALSE(seven.ok());
  EXPECT_EQ(seven.error(), AppError::crypto());

  // The known-answer salt without its "==": the decoder insists on padding even where the missing
  // bytes would be unambiguous.
  Result<SecretBuffer> not_base64 = derive_key("pw", "AARBQzMONluMUJxQMD0THd");
  ASSERT_FALSE(not_base64.ok());
  EXPECT_EQ(not_base64.error(), kInvalidBase64);

  // Eight bytes is the shortest salt accepted, and an empty passphrase is not refused at this
  // level. The call also goes through the SecretBuffer overload.
  Result<SecretBuffer> eight =
      derive_key(SecretBuffer(std::string_view("")), encode_base64(std::string(8, 's')));
  ASSERT_TRUE(eight.ok());
  EXPECT_EQ(eight->size(), 32u);
}

TEST(DeriveKey, NewSaltsAreSixteenRandomBytes) {
  Result<std::string> a = new_salt_base64();
  Result<std::string> b = new_salt_base64();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 24u);
  EXPECT_EQ(decode_base64(*a)->size(), 16u);
  EXPECT_NE(*a, *b);
}

// --- Encryption ---

TEST(EncryptValue, RoundTripsAndFillsTheRecord) {
  const SecretBuffer key = test_key();
  // The third case gives its length explicitly, so the NUL and the 0xff byte are both kept; built
  // from the bare literal it would end after "a".
  const std::string cases[] = {"", "hello", std::string("a\0b\xff", 4), std::string(1000, 'x')};
  for (const std::string& plaintext : cases) {
    Result<EncryptedValue> record = encrypt_value(key, plaintext, "p/f/API_KEY");
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(record->algorithm, "AES-256-GCM");
    EXPECT_EQ(record->key_version, 1);
    EXPECT_EQ(record->associated_data, "p/f/API_KEY");
    // Twelve nonce bytes fill four Base64 groups exactly, giving 16 characters without padding;
    // the 16-byte tag takes 24 characters with "==".
    EXPECT_EQ(record->nonce.size(), 16u);
    EXPECT_EQ(record->tag.size(), 24u);
    // GCM adds no padding to the data, so the sizes match once the Base64 is removed; the
    // authentication tag is held apart in its own field.
    EXPECT_EQ(decode_base64(record->ciphertext)->size(), plaintext.size());
    if (plaintext.empty()) {
      EXPECT_EQ(record->ciphertext, "");
    } else {
      // The shortest non-empty case has four bytes, so a chance match is about one in 2^32. A
      // one-byte case would match about once in 256 runs.
      EXPECT_NE(*decode_base64(record->ciphertext), plaintext);
    }

    Result<SecretBuffer> opened = decrypt_value(key, *record);
    ASSERT_TRUE(opened.ok()) << opened.error().diagnostic();
    EXPECT_EQ(opened->view(), plaintext);
  }
}

TEST(EncryptValue, EveryEncryptionDrawsItsOwnNonce) {
  const SecretBuffer key = test_key();
  // Key, plaintext and associated data are equal in both calls, leaving the nonce as the only
  // source of difference. Repeating a nonce under one key breaks GCM's secrecy, so a fixed or
  // cached nonce must fail here.
  EncryptedValue a = *encrypt_value(key, "same value", "ad");
  EncryptedValue b = *encrypt_value(key, "same value", "ad");
  EXPECT_NE(a.nonce, b.nonce);
  EXPECT_NE(a.ciphertext, b.ciphertext);
}

TEST(EncryptValue, RefusesKeysThatAreNotThirtyTwoBytes) {
  // 16 bytes would be a proper AES-128 key and is refused all the same; 31 and 33 sit on either
  // side of the one size accepted.
  for (std::size_t size : {0u, 16u, 31u, 33u}) {
    Result<EncryptedValue> record = encrypt_value(SecretBuffer(std::string(size, 'k')), "v", "ad");
    ASSERT_FALSE(record.ok()) << size;
    EXPECT_EQ(record.error(), AppError::crypto());
  }
}

// AES-256-GCM test case 16 of the GCM submission (256-bit key, 60-byte
// plaintext, 20 bytes of associated data): pins the cipher, nonce size and the
// placement of the tag independently of our own encryption.
TEST(DecryptValue, OpensPublishedAesGcmVector) {
  EncryptedValue record;
  // Algorithm and version are this program's own fields, not part of the vector; decrypt_value
  // checks them before the cipher runs, so they must be filled in.
  record.algorithm = "AES-256-GCM";
  record.key_version = 1;
  record.nonce = encode_base64(from_hex("cafebabefacedbaddecaf888"));
  record.ciphertext =
      encode_base64(from_hex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3"
                             "da7b08b1056828838c5f61e6393ba7a0abcc9f662"));
  record.tag = encode_base64(from_hex("76fc6ece0f4e1768cddf8853bb2d551b"));
  // Raw bytes, not readable text: the associated data goes to the cipher as it stands, without any
  // decoding.
  record.associated_data = from_hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  const SecretBuffer key(from_hex("fef312da011a298e5a9f32d53636861ad4669669c93304e5672b857861f61647"));

  Result<SecretBuffer> opened = decrypt_value(key, record);
  ASSERT_TRUE(opened.ok()) << opened.error().diagnostic();
  EXPECT_EQ(to_hex(opened->view()),
            "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
            "b16aedf"
            "5aa0de657ba637b39");
}

// Flips the lowest bit of the first decoded byte, so 0x6b becomes 0x6a. Re-encoding keeps the text
// valid and of the same length, which makes the failure come from authentication and not from
// decoding. The input must decode to at least one byte.
std::string flip_first_byte(const std::string& base64) {
  std::string bytes = *decode_base64(base64);
  bytes[0] = static_cast<char>(bytes[0] ^ 0x01);
  return encode_base64(bytes);
}

// Each case alters one or more parts of a good record; where two parts are
// broken, the expected error shows which check comes first.
TEST(DecryptValue, FailsAsTheFirstBrokenCheckSays) {
  const SecretBuffer key = test_key();
  const EncryptedValue good = *encrypt_value(key, "secret value", "p/f/K");
  struct Case {
    const char* name;
    std::function<void(EncryptedValue&)> alter;
    AppError expected;
    // Equal to test_key(), so a case that leaves it out runs under the key that sealed the good
    // record. Cases about the key set it and may leave the record unaltered.
    std::string key = std::string(32, 'k');
  };
  // With the tag dropped, only the 12 ciphertext bytes of "secret value" remain, fewer than the 16
  // a tag needs, so that case fails on length. A trailing space or a missing pad character is a
  // decoding error, since the decoder tolerates neither.
  const Case cases[] = {
      {"associated data changed", [](EncryptedValue& r) { r.associated_data = "p/f/L"; }, AppError::crypto()},
      {"associated data empty", [](EncryptedValue& r) { r.associated_data.clear(); }, AppError::crypto()},
      {"nonce changed", [](EncryptedValue& r) { r.nonce = flip_first_byte(r.nonce); }, AppError::crypto()},
      {"tag changed", [](EncryptedValue& r) { r.tag = flip_first_byte(r.tag); }, AppError::crypto()},
      {"ciphertext changed", [](EncryptedValue& r) { r.ciphertext = flip_first_byte(r.ciphertext); },
       AppError::crypto()},
      {"tag dropped", [](EncryptedValue& r) { r.tag = ""; }, AppError::crypto()},
      {"everything empty", [](EncryptedValue& r) { r.ciphertext = r.tag = ""; }, AppError::crypto()},
      {"algorithm lower case", [](EncryptedValue& r) { r.algorithm = "aes-256-gcm"; }, AppError::crypto()},
      {"key version 2", [](EncryptedValue& r) { r.key_version = 2; }, AppError::crypto()},
      {"key version 0", [](EncryptedValue& r) { r.key_version = 0; }, AppError::crypto()},
      {"nonce of 11 bytes", [](EncryptedValue& r) { r.nonce = encode_base64(std::string(11, 'n')); },
       AppError::crypto()},
      {"nonce of 13 bytes", [](EncryptedValue& r) { r.nonce = encode_base64(std::string(13, 'n')); },
       AppError::crypto()},
      {"nonce not base64", [](EncryptedValue& r) { r.nonce = "not base64!"; }, kInvalidBase64},
      {"ciphertext not base64", [](EncryptedValue& r) { r.ciphertext += " "; }, kInvalidBase64},
      {"tag missing a pad", [](EncryptedValue& r) { r.tag.pop_back(); }, kInvalidBase64},
      {"wrong key", [](EncryptedValue&) {}, AppError::crypto(), std::string(32, 'z')},
      {"short key", [](EncryptedValue&) {}, AppError::crypto(), std::string(31, 'k')},
      // Order of the checks.
      {"algorithm before nonce",
       [](EncryptedValue& r) {
         // If the nonce were decoded first, "!" would give the Base64 message; Crypto shows that
         // the algorithm was checked before it.
         r.algorithm = "AES-128-GCM";
         r.nonce = "!";
       },
       AppError::crypto()},
      {"key size before nonce", [](EncryptedValue& r) { r.nonce = "!"; }, AppError::crypto(),
       std::string(16, 'k')},
      {"nonce length before ciphertext",
       [](EncryptedValue& r) {
         // Eleven bytes decode without trouble, so the length check answers before the unreadable
         // ciphertext is reached.
         r.nonce = encode_base64(std::string(11, 'n'));
         r.ciphertext = "!";
       },
       AppError::crypto()},
      {"tag decoded before authentication",
       [](EncryptedValue& r) {
         // Wrong associated data alone gives Crypto. Getting the Base64 message instead shows that
         // the tag text is decoded before authentication starts.
         r.associated_data = "x";
         r.tag = "!";
       },
       kInvalidBase64},
  };
  for (const Case& c : cases) {
    // A new copy per case keeps alterations from adding up, so an error belongs to the named case
    // alone.
    EncryptedValue record = good;
    c.alter(record);
    Result<SecretBuffer> opened = decrypt_value(SecretBuffer(c.key), record);
    ASSERT_FALSE(opened.ok()) << c.name;
    EXPECT_EQ(opened.error(), c.expected) << c.name << ": " << opened.error().diagnostic();
  }
}

TEST(DecryptValue, TakesTheTagFromTheEndOfCiphertextAndTag) {
  const SecretBuffer key = test_key();
  EncryptedValue record = *encrypt_value(key, "secret value", "ad");
  // Twelve ciphertext bytes and 16 tag bytes make 28. The split below leaves 16 bytes in
  // ciphertext, the last four of them from the tag, and 12 in tag. Joining the fields again and
  // taking the last 16 bytes recovers both parts, so the boundary between the fields does not
  // matter.
  const std::string sealed = *decode_base64(record.ciphertext) + *decode_base64(record.tag);
  record.ciphertext = encode_base64(sealed.substr(0, sealed.size() - 12));
  record.tag = encode_base64(sealed.substr(sealed.size() - 12));
  Result<SecretBuffer> opened = decrypt_value(key, record);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->view(), "secret value");
}

// --- Entry values ---

TEST(EntryValue, DecryptsOnlyInItsOwnProjectFileAndKey) {
  EXPECT_EQ(entry_associated_data("p1", "f1", "API_KEY"), "p1/f1/API_KEY");
  const SecretBuffer key = test_key();
  const EncryptedValue record = *encrypt_value(key, "sk-123", entry_associated_data("p1", "f1", "API_KEY"));

  Result<SecretBuffer> own =
      decrypt_entry_value(key, "p1", "f1", "API_KEY", record.nonce, record.ciphertext, record.tag);
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(own->view(), "sk-123");

  // The last place builds "p1/f1//API_KEY", which differs from the sealed "p1/f1/API_KEY" by the
  // slash that follows the empty file id.
  const std::string_view places[][3] = {{"p1", "f1", "OTHER_KEY"},
                                        {"p1", "f2", "API_KEY"},
                                        {"p2", "f1", "API_KEY"},
                                        // The separator is part of the binding: moving it must not match.
                                        {"p1/f1", "", "API_KEY"}};
  for (const auto& place : places) {
    Result<SecretBuffer> moved =
        decrypt_entry_value(key, place[0], place[1], place[2], record.nonce, record.ciphertext, record.tag);
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(app_error_text(moved.error()), "crypto error");
  }
}

TEST(EntryValue, PlaintextMustBeUtf8) {
  const SecretBuffer key = test_key();
  const std::string ad = entry_associated_data("p", "f", "K");
  // Empty, ASCII, a two-byte and a four-byte sequence.
  const std::string valid[] = {"", "plain", "caf\xc3\xa9", "\xf0\x9f\x94\x91"};
  // In order: a byte that never occurs in UTF-8, a lead byte without its continuation, an overlong
  // "/", the surrogate U+D800, U+110000 just past the last code point, and a sequence cut short
  // after good text.
  const std::string invalid[] = {"\xff",      "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                                 "ok\xe2\x82"};
  for (const std::string& v : valid) {
    EncryptedValue r = *encrypt_value(key, v, ad);
    EXPECT_TRUE(decrypt_entry_value(key, "p", "f", "K", r.nonce, r.ciphertext, r.tag).ok()) << to_hex(v);
  }
  for (const std::string& v : invalid) {
    // Encryption takes arbitrary bytes, so these records authenticate; the Crypto error below
    // comes from the UTF-8 check after decryption.
    EncryptedValue r = *encrypt_value(key, v, ad);
    Result<SecretBuffer> opened = decrypt_entry_value(key, "p", "f", "K", r.nonce, r.ciphertext, r.tag);
    ASSERT_FALSE(opened.ok()) << to_hex(v);
    EXPECT_EQ(opened.error(), AppError::crypto());
  }
}

// One opener takes a run of values, good and broken in turn, and answers
// each exactly as a decryption of its own would: a failure leaves nothing
// behind that changes the next value's answer.
TEST(EntryValueOpener, AnswersEachValueAsItsOwnDecryptionWould) {
  const SecretBuffer key = test_key();
  // Seals for the place p/f/key_name. A case opened under another name, such as "OTHER" for a
  // value sealed as "F", therefore fails authentication.
  auto sealed = [&](std::string_view value, std::string_view key_name) {
    return *encrypt_value(key, value, entry_associated_data("p", "f", key_name));
  };
  struct Case {
    const char* name;
    std::string key_name;
    EncryptedValue record;
  };
  EncryptedValue tag_changed = sealed("second", "B");
  tag_changed.tag = flip_first_byte(tag_changed.tag);
  EncryptedValue short_nonce = sealed("third", "C");
  short_nonce.nonce = encode_base64(std::string(11, 'n'));
  EncryptedValue bad_base64 = sealed("fourth", "D");
  bad_base64.ciphertext += " ";
  // The order matters: a good value directly follows the failed tag, and others follow the
  // failures before decryption and the UTF-8 refusal, so state left over from any of these would
  // show.
  const Case cases[] = {
      {"good", "A", sealed("first", "A")},
      {"tag changed", "B", tag_changed},
      {"good after a failed tag", "E", sealed("after a failure", "E")},
      {"nonce of 11 bytes", "C", short_nonce},
      {"ciphertext not base64", "D", bad_base64},
      {"another file's key", "OTHER", sealed("elsewhere", "F")},
      {"not UTF-8", "G", sealed("\xff", "G")},
      {"empty", "H", sealed("", "H")},
      {"long", "I", sealed(std::string(5000, 'v'), "I")},
      {"good at the end", "J", sealed("last", "J")},
  };
  // The opener keeps a reference to the key, not a copy, so the key must outlive it; here the key
  // is declared first and destroyed last.
  EntryValueOpener opener(key);
  for (const Case& c : cases) {
    const EncryptedValue& r = c.record;
    // The one-off decryption serves as the expected answer, so the table needs no list of errors.
    Result<SecretBuffer> alone = decrypt_entry_value(key, "p", "f", c.key_name, r.nonce, r.ciphertext, r.tag);
    Result<SecretBuffer> opened = opener.open("p", "f", c.key_name, r.nonce, r.ciphertext, r.tag);
    ASSERT_EQ(opened.ok(), alone.ok()) << c.name;
    if (opened.ok()) {
      EXPECT_EQ(opened->view(), alone->view()) << c.name;
    } else {
      EXPECT_EQ(opened.error(), alone.error()) << c.name;
    }
  }
  // Opens the first record again after all the others, showing that the opener can return to a
  // nonce it has already used for decryption.
  EXPECT_EQ(
      opener.open("p", "f", "A", cases[0].record.nonce, cases[0].record.ciphertext, cases[0].record.tag)
          ->view(),
      "first");
}

// Just the columns the stored-entry lookup reads. The value columns are
// declared without a type, as a file written by another program may have
// them, so that they keep a number as a number rather than turning it into
// text.
class StoredEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = open_memory_database();
    ASSERT_NE(db_, nullptr);
    ASSERT_TRUE(
        db_->execute_batch("CREATE TABLE env_files (id TEXT PRIMARY KEY, project_id TEXT NOT NULL);"
                           "CREATE TABLE env_entries (id TEXT PRIMARY KEY, env_file_id TEXT NOT NULL, "
                           "key_name TEXT NOT NULL, value_ciphertext NOT NULL, value_nonce NOT NULL, "
                           "value_tag NOT NULL, key_version INTEGER NOT NULL);"
                           "INSERT INTO env_files VALUES ('file-1', 'project-1');")
            .ok());
    // The associated data must spell the ids and key name of the rows inserted here, because the
    // lookup rebuilds it from them.
    const EncryptedValue r =
        *encrypt_value(key_, "db-password", entry_associated_data("project-1", "file-1", "DB"));
    Result<Statement> insert = db_->prepare("INSERT INTO env_entries VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    ASSERT_TRUE(insert.ok());
    // The order follows the table's columns, ciphertext before nonce, whereas the decrypt
    // functions take the nonce first. Both are text, so a swap would insert without complaint and
    // fail only when the entry is opened.
    insert->bind(1, "entry-1").bind(2, "file-1").bind(3, "DB").bind(4, r.ciphertext).bind(5, r.nonce);
    insert->bind(6, r.tag).bind(7, r.key_version);
    ASSERT_TRUE(insert->run().ok());
  }

  std::unique_ptr<Connection> db_;
  SecretBuffer key_ = test_key();
};

TEST_F(StoredEntry, DecryptsByEntryId) {
  Result<SecretBuffer> value = decrypt_stored_entry(*db_, key_, "entry-1");
  ASSERT_TRUE(value.ok()) << value.error().diagnostic();
  EXPECT_EQ(value->view(), "db-password");
}

TEST_F(StoredEntry, UnknownIdIsTheNoRowsDatabaseError) {
  Result<SecretBuffer> value = decrypt_stored_entry(*db_, key_, "no-such-entry");
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(app_error_text(value.error()), "database error: Query returned no rows");
}

TEST_F(StoredEntry, RenamedKeyOrNonTextColumnFails) {
  // The ciphertext is untouched, but the rebuilt associated data now ends in "DB_RENAMED" while
  // the value was sealed with "DB", so authentication fails.
  ASSERT_TRUE(db_->execute("UPDATE env_entries SET key_name = 'DB_RENAMED'").ok());
  Result<SecretBuffer> renamed = decrypt_stored_entry(*db_, key_, "entry-1");
  ASSERT_FALSE(renamed.ok());
  EXPECT_EQ(renamed.error(), AppError::crypto());

  // The renamed key is still in place and would give Crypto; the column error wins because the
  // row's types are read before anything is decrypted.
  ASSERT_TRUE(db_->execute("UPDATE env_entries SET value_tag = X'2a'").ok());
  Result<SecretBuffer> not_text = decrypt_stored_entry(*db_, key_, "entry-1");
  ASSERT_FALSE(not_text.ok());
  // The access layer's text, not the Base64 decoder's.
  EXPECT_EQ(app_error_text(not_text.error()),
            "database error: Invalid column type Blob at index: 5, name: value_tag");
}

// Whatever is stored where a text is read, the access layer's text names
// what it found, never the Base64 decoder's or the cipher's.
TEST_F(StoredEntry, ANumberOrBlobInAValueColumnIsTheDatabaseErrorOfItsType) {
  struct Column {
    const char* name;
    // Position in the lookup's result, not in the table: the table has ciphertext before nonce,
    // the lookup nonce (3) before ciphertext (4). Reordering the query's columns changes the error
    // text.
    int index;
  };
  struct Stored {
    const char* literal;
    const char* type;
  };
  for (const Column column :
       {Column{"value_nonce", 3}, Column{"value_ciphertext", 4}, Column{"value_tag", 5}}) {
    for (const Stored stored : {Stored{"42", "Integer"}, Stored{"1.5", "Real"}, Stored{"X'2a'", "Blob"}}) {
      SCOPED_TRACE(std::string(column.name) + " = " + stored.literal);
      // Undoing each update puts the good value back; otherwise a column broken in an earlier
      // round could be reported in place of the one under test.
      ASSERT_TRUE(db_->execute("SAVEPOINT probe").ok());
      ASSERT_TRUE(
          db_->execute(std::string("UPDATE env_entries SET ") + column.name + " = " + stored.literal).ok());
      Result<SecretBuffer> value = decrypt_stored_entry(*db_, key_, "entry-1");
      ASSERT_FALSE(value.ok());
      EXPECT_EQ(app_error_text(value.error()),
                std::string("database error: Invalid column type ") + stored.type +
                    " at index: " + std::to_string(column.index) + ", name: " + column.name);
      ASSERT_TRUE(db_->execute("ROLLBACK TO probe").ok());
      // ROLLBACK TO undoes the changes but leaves the savepoint open, so it has to be released
      // before the next round opens its own.
      ASSERT_TRUE(db_->execute("RELEASE probe").ok());
    }
  }
  // Each case was undone: the stored entry reads again.
  EXPECT_TRUE(decrypt_stored_entry(*db_, key_, "entry-1").ok());
}

// --- File hash ---

// The digests were computed apart from this code, with sha256sum(1).
TEST(HashContent, IsLowerCaseHexSha256OfEveryByte) {
  // Bytes are held as std::string so that cases with an embedded NUL carry their full length. The
  // 200-byte case fills three 64-byte blocks and leaves eight bytes for the last one.
  const struct {
    std::string bytes;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"KEY=value\n", "c283007d8774ef7af9ef9242045d49e726f834624768abf670d1e9a6634ee651"},
      // A line ending is content: CRLF hashes apart from LF.
      {"KEY=value\r\n", "2e39c7a4b6a31a779f9e626d6f172a2552d0d63949b16268ba80415e5aa52a40"},
      // Bytes after a NUL count too.
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
      // Bytes above 0x7f, so a signed char cannot bend the hex digits.
      {std::string("\xff\x80\0\x7f", 4), "ae72d4fb6b85aa8fe2f5fc339cc306f67280357b1b8c583c55ebe725646449a6"},
      // More than one 64-byte block.
      {std::string(200, 'x'), "aa20c23e3201834050679e1d88941b9a6fed0557c9a705cb2c315e2e63fd486d"},
  };
  for (const auto& c : cases) EXPECT_EQ(hash_content(c.bytes), c.digest) << to_hex(c.bytes);
  // The view's explicit length of 3 carries the bytes past the NUL; a hash that stopped at the NUL
  // would make both sides equal.
  EXPECT_NE(hash_content(std::string_view("a\0b", 3)), hash_content("a"));
}

}  // namespace
}  // namespace keyloft
