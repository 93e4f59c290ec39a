/*
 * Exercises the workspace functions directly, without the command layer, against a real database
 * file and an in-memory credential store. The tests follow a workspace from creation through
 * locking and unlocking, by passphrase or trusted device, and look behind the returned status at
 * the metadata row and the held key. Later tests inject store failures, damaged salts and poisoned
 * locks to pin which error is reported and what has already been changed by then. Steps within a
 * test depend on their order, since the state, the key and the credential carry over.
 */
#include "modules/workspace/workspace.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "modules/database/connection.h"
#include "modules/database/schema.h"
#include "modules/workspace/crypto.h"
#include "platform/app_data_dir.h"
#include "platform/credential_store.h"
#include "shared/app_state.h"
#include "support/temp_dir.h"

namespace keyloft {
namespace {

// Every unlock or creation runs Argon2id over 19 MiB, which is slow under the
// sanitizers: the tests below keep the number of derivations small.
class WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto connection = open_workspace_database(dir_ / "keyloft.sqlite3");
    ASSERT_TRUE(connection.ok()) << connection.error().display();
    state_ = std::make_unique<AppState>(std::move(connection).value());
  }

  // The guard is a temporary that ends with the return statement, so a test can go on to call
  // functions that take the database lock themselves.
  Connection& db() { return **lock_database(*state_).value(); }

  std::int64_t metadata_rows() {
    auto count = db().prepare("SELECT COUNT(*) FROM workspace_metadata").value();
    // COUNT(*) yields a row even for an empty table, so the step must succeed with a row.
    EXPECT_TRUE(count.step().value());
    return count.integer(0).value();
  }

  // Returns a copy of the key, so that a test can still compare it after a lock has wiped the
  // original; nullopt means that no key is held.
  std::optional<std::string> held_key() {
    auto slot = lock_workspace_key(*state_).value();
    if (!slot->has_value()) return std::nullopt;
    return std::string((*slot)->view());
  }

  void trust(std::string_view passphrase) {
    ASSERT_TRUE(store_trusted_passphrase(credentials_, SecretBuffer(passphrase)).ok());
  }

  // Writes the metadata row directly, without any key derivation, so that a test can plant a salt
  // that creation would not produce. The INSERT names no columns, so its values must follow the
  // column order of the schema.
  void insert_metadata(std::string_view salt) {
    auto insert = db().prepare(
                          "INSERT INTO workspace_metadata VALUES (1, 'Argon2id', ?1, 'AAAAAAAAAAAAAAAA', '', "
                          "'AAAAAAAAAAAAAAAAAAAAAA==', 1, 't', 't')")
                      .value();
    insert.bind(1, salt);
    ASSERT_TRUE(insert.run().ok());
  }

  TempDir dir_;
  std::unique_ptr<AppState> state_;
  MemoryCredentialStore credentials_;
};

// Folds success and failure into one text, the status JSON or the error message, so a single
// comparison also shows which error came back when a call fails unexpectedly.
std::string text_of(const Result<WorkspaceStatus>& status) {
  return status.ok() ? write_workspace_status(status.value()).dump() : status.error().display();
}

TEST_F(WorkspaceTest, FreshDatabaseIsNewAndLocked) {
  EXPECT_EQ(text_of(workspace_status(*state_, credentials_)),
            R"({"initialized":false,"unlocked":false,"trusted_device":false})");
  // Locking a workspace that does not exist changes nothing.
  EXPECT_EQ(text_of(lock_workspace(*state_, credentials_)),
            R"({"initialized":false,"unlocked":false,"trusted_device":false})");
  // Neither asking for the status nor locking may create the metadata row, since its presence is
  // what makes a workspace count as initialized.
  EXPECT_EQ(metadata_rows(), 0);
}

TEST_F(WorkspaceTest, UnlockCreatesLockWipesAndThePassphraseIsUsedAsSent) {
  // The surrounding spaces are part of the passphrase; the attempt with "pw" further down proves
  // that they are not trimmed.
  auto created = unlock_workspace(*state_, credentials_, SecretBuffer(" pw "));
  EXPECT_EQ(text_of(created), R"({"initialized":true,"unlocked":true,"trusted_device":false})");
  std::optional<std::string> key = held_key();
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->size(), 32u);

  auto row = db().prepare(
                     "SELECT kdf, kdf_salt, verifier_ciphertext, key_version, created_at = updated_at "
                     "FROM workspace_metadata WHERE id = 1")
                 .value();
  ASSERT_TRUE(row.step().value());
  EXPECT_EQ(row.text(0).value(), "Argon2id");
  // Padded Base64 turns every started group of three bytes into four characters, so 24 characters
  // are six groups, the length for 16 to 18 bytes.
  EXPECT_EQ(row.text(1).value().size(), 24u);
  // 26 bytes start nine groups of three, and 9 * 4 = 36.
  EXPECT_EQ(row.text(2).value().size(), 36u);  // Base64 of the 26-byte verifier
  EXPECT_EQ(row.integer(3).value(), 1);
  // SQLite evaluates the comparison to 1 when both times are equal, as they must be in a row that
  // has just been created.
  EXPECT_EQ(row.integer(4).value(), 1);

  // A wrong passphrase while unlocked leaves the held key alone. The trimmed
  // form of the passphrase is a wrong one.
  EXPECT_EQ(text_of(unlock_workspace(*state_, credentials_, SecretBuffer("pw"))), "invalid passphrase");
  EXPECT_EQ(held_key(), key);

  EXPECT_EQ(text_of(lock_workspace(*state_, credentials_)),
            R"({"initialized":true,"unlocked":false,"trusted_device":false})");
  EXPECT_FALSE(held_key().has_value());
  EXPECT_EQ(text_of(workspace_status(*state_, credentials_)),
            R"({"initialized":true,"unlocked":false,"trusted_device":false})");

  // On an existing workspace a blank passphrase is simply a wrong one.
  EXPECT_EQ(text_of(unlock_workspace(*state_, credentials_, SecretBuffer(""))), "invalid passphrase");
  EXPECT_FALSE(held_key().has_value());

  EXPECT_EQ(text_of(unlock_workspace(*state_, credentials_, SecretBuffer(" pw "))),
            R"({"initialized":true,"unlocked":true,"trusted_device":false})");
  // Getting the same key again shows that unlocking derives from the stored salt; a fresh salt
  // would give a different key.
  EXPECT_EQ(held_key(), key);
  // The later unlocks used the existing row and added no second one.
  EXPECT_EQ(metadata_rows(), 1);
}

TEST_F(WorkspaceTest, BlankPassphraseNeverCreatesAWorkspace) {
  // Blank is judged by Unicode white space, not just ASCII: the last two entries hold an
  // ideographic space, and a no-break space with a line separator.
  for (const char* blank : {"", "   ", "\t\r\n ", "\xe3\x80\x80" /* U+3000 */, "\xc2\xa0 \xe2\x80\xa8"}) {
    // The blanks would be invisible in a failure message, so their byte count is printed instead:
    // 0, 3, 4, 3 and 6.
    SCOPED_TRACE(testing::Message() << "passphrase bytes: " << std::string(blank).size());
    EXPECT_EQ(text_of(unlock_workspace(*state_, credentials_, SecretBuffer(blank))),
              "passphrase is required to encrypt imported secrets");
    trust(blank);
    // A blank stored credential must meet the same check, or the trusted-device path could create
    // a workspace that the passphrase path refuses.
    EXPECT_EQ(text_of(unlock_with_trusted_device(*state_, credentials_)),
              "passphrase is required to encrypt imported secrets");
    EXPECT_EQ(metadata_rows(), 0);
    EXPECT_FALSE(held_key().has_value());
  }
  EXPECT_TRUE(require_new_workspace_passphrase("\xef\xbb\xbf").ok())
      << "a byte-order mark is not white space";
}

TEST_F(WorkspaceTest, TrustedDeviceRoundTrip) {
  // Without a credential there is nothing to unlock with, and the answer is the same whether or
  // not a workspace exists; the end of this test checks the second case.
  EXPECT_EQ(text_of(unlock_with_trusted_device(*state_, credentials_)), "workspace is locked");

  // A stored credential and no workspace yet: the workspace is created under it.
  trust(" stored pw ");
  EXPECT_EQ(text_of(workspace_status(*state_, credentials_)),
            R"({"initialized":false,"unlocked":false,"trusted_device":true})");
  EXPECT_EQ(text_of(unlock_with_trusted_device(*state_, credentials_)),
            R"({"initialized":true,"unlocked":true,"trusted_device":true})");
  std::optional<std::string> key = held_key();
  ASSERT_TRUE(key.has_value());

  EXPECT_EQ(text_of(lock_workspace(*state_, credentials_)),
            R"({"initialized":true,"unlocked":false,"trusted_device":true})");
  EXPECT_EQ(text_of(unlock_with_trusted_device(*state_, credentials_)),
            R"({"initialized":true,"unlocked":true,"trusted_device":true})");
  // Creation and the later unlock must agree on the key, or data encrypted in the first session
  // could not be read in the second.
  EXPECT_EQ(held_key(), key);

  // Forgetting keeps the workspace unlocked.
  EXPECT_EQ(text_of(forget_trusted_device(*state_, credentials_)),
            R"({"initialized":true,"unlocked":true,"trusted_device":false})");
  EXPECT_FALSE(credentials_.contains(kAppIdentifier, kTrustedDeviceUser));
  EXPECT_EQ(held_key(), key);
  // Forgetting is idempotent: a credential that is already absent is not an error.
  EXPECT_EQ(text_of(forget_trusted_device(*state_, credentials_)),
            R"({"initialized":true,"unlocked":true,"trusted_device":false})");

  // The key has to go first, because forgetting left the workspace unlocked and the check below is
  // about a locked one.
  ASSERT_TRUE(lock_workspace(*state_, credentials_).ok());
  EXPECT_EQ(text_of(unlock_with_trusted_device(*state_, credentials_)), "workspace is locked");
  EXPECT_FALSE(held_key().has_value());
}

TEST_F(WorkspaceTest, CredentialStoreFailuresGetTheirTemplates) {
  using Op = MemoryCredentialStore::Operation;
  const CredentialError failure = CredentialError::platform_failure("bus gone");
  struct Case {
    Op operation;
    std::string unlock_text;  // of unlock_with_trusted_device
    std::string forget_text;  // of forget_trusted_device
    std::string store_text;   // of store_trusted_passphrase
  };
  // An empty text means that the call must succeed. Deletion and storing do not depend on a
  // working Get, so only unlocking fails in that case. With Delete or Set failing, unlocking still
  // reads the store, finds no credential and reports a locked workspace.
  const Case cases[] = {
      {Op::Open, "credential store unavailable: Platform failure: bus gone",
       "credential store unavailable: Platform failure: bus gone",
       "credential store unavailable: Platform failure: bus gone"},
      {Op::Get, "trusted device unavailable: Platform failure: bus gone", "", ""},
      {Op::Delete, "workspace is locked", "failed to forget trusted device: Platform failure: bus gone", ""},
      {Op::Set, "workspace is locked", "", "failed to trust this device: Platform failure: bus gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.operation));
    credentials_.clear_failures();
    credentials_.inject_failure(c.operation, failure);
    // Unlocking runs before the store call below, so it never sees the "pw" stored in the same
    // round.
    EXPECT_EQ(text_of(unlock_with_trusted_device(*state_, credentials_)), c.unlock_text);
    auto forgot = forget_trusted_device(*state_, credentials_);
    EXPECT_EQ(forgot.ok() ? "" : forgot.error().display(), c.forget_text);
    auto stored = store_trusted_passphrase(credentials_, SecretBuffer("pw"));
    EXPECT_EQ(stored.ok() ? "" : stored.error().display(), c.store_text);
    // Failures are cleared first, as the deletion would otherwise hit the injected one. The
    // deletion then removes the "pw" that the Get and Delete rounds managed to store; if it
    // stayed, the next round would not find the store empty and "workspace is locked" would no
    // longer be the answer.
    credentials_.clear_failures();
    ASSERT_TRUE(delete_trusted_passphrase(credentials_).ok());
  }

  // The status never fails because of the store: the credential just counts as absent.
  trust("pw");
  // The same Get failure that unlocking reports as an error must only turn the flag to false here.
  credentials_.inject_failure(Op::Get, failure);
  EXPECT_EQ(text_of(workspace_status(*state_, credentials_)),
            R"({"initialized":false,"unlocked":false,"trusted_device":false})");
  EXPECT_EQ(metadata_rows(), 0);
}

TEST_F(WorkspaceTest, DamagedSaltIsReportedAsItselfNotAsAWrongPassphrase) {
  insert_metadata("not base64!");
  EXPECT_EQ(text_of(unlock_workspace(*state_, credentials_, SecretBuffer("pw"))), "invalid base64 data");
  // Twelve characters with two of padding decode to 3 * 3 - 2 = 7 bytes, one short of the 8 that
  // Argon2 requires. The Base64 is valid this time, so the failure comes from the derivation and
  // not from decoding.
  ASSERT_TRUE(db().execute("UPDATE workspace_metadata SET kdf_salt = 'AAAAAAAAAA=='").ok());  // 7 bytes
  EXPECT_EQ(text_of(unlock_workspace(*state_, credentials_, SecretBuffer("pw"))), "crypto error");
  trust("pw");
  // The trusted-device path must pass the same error through instead of blaming the stored
  // passphrase.
  EXPECT_EQ(text_of(unlock_with_trusted_device(*state_, credentials_)), "crypto error");
  EXPECT_FALSE(held_key().has_value());
}

TEST_F(WorkspaceTest, LockWipesTheKeyEvenWhenTheDatabaseLockIsPoisoned) {
  // Puts a key in place directly, which saves a derivation and leaves the database untouched.
  ASSERT_TRUE(store_workspace_key(*state_, SecretBuffer(std::string(32, 'k'))).ok());
  // The guard is destroyed while the exception unwinds, and that is what poisons the lock; a guard
  // released normally would leave it usable.
  EXPECT_THROW(
      {
        auto guard = lock_database(*state_);
        throw std::runtime_error("stop");
      },
      std::runtime_error);
  EXPECT_EQ(text_of(lock_workspace(*state_, credentials_)), "database lock poisoned");
  // The call above returned an error, yet the key must be gone: a broken database may not keep a
  // workspace unlocked.
  EXPECT_FALSE(is_workspace_unlocked(*state_).value());
  EXPECT_EQ(text_of(workspace_status(*state_, credentials_)), "database lock poisoned");

  // Forgetting removes the credential before it needs the database.
  trust("pw");
  EXPECT_EQ(text_of(forget_trusted_device(*state_, credentials_)), "database lock poisoned");
  EXPECT_FALSE(credentials_.contains(kAppIdentifier, kTrustedDeviceUser));
}

TEST_F(WorkspaceTest, PoisonedKeyLockStopsTheCommandsThatNeedIt) {
  // Poisons the key lock in the same way, while the database lock stays usable.
  EXPECT_THROW(
      {
        auto guard = lock_workspace_key(*state_);
        throw std::runtime_error("stop");
      },
      std::runtime_error);
  EXPECT_EQ(text_of(workspace_status(*state_, credentials_)), "workspace lock poisoned");
  EXPECT_EQ(text_of(lock_workspace(*state_, credentials_)), "workspace lock poisoned");
  EXPECT_EQ(text_of(forget_trusted_device(*state_, credentials_)), "workspace lock poisoned");
  // The database lock was released on the way out.
  EXPECT_EQ(metadata_rows(), 0);
}

}  // namespace
}  // namespace keyloft
