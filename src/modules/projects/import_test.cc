/*
 * Runs the import against a real database file and real folders in a temporary directory. The
 * first fixture calls the import functions directly with a fixed key; the second drives the whole
 * command, with an in-memory credential store whose failures can be injected. Many tests check the
 * row counts as well as the reply, because the promise under test is often about what was not
 * written: no second scan of a stored root, and nothing left from an import that failed.
 */
#include "modules/projects/import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "modules/database/connection.h"
#include "modules/database/schema.h"
#include "modules/projects/rescan.h"
#include "modules/workspace/workspace.h"
#include "platform/app_data_dir.h"
#include "platform/credential_store.h"
#include "shared/app_state.h"
#include "support/deep_folders.h"
#include "support/process_resources.h"
#include "support/small_stack_thread.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

namespace keyloft {
namespace {

namespace fs = std::filesystem;

// Reads the first column of the first row. It is separate from count_or_die because the KL_ macros
// return errors from the function they stand in, which therefore has to return a Result.
Result<std::int64_t> count(Connection& db, const std::string& sql) {
  KL_ASSIGN_OR_RETURN(Statement query, db.prepare(sql));
  KL_ASSIGN_OR_RETURN(bool row, query.step());
  if (!row) return no_rows_error();
  return query.integer(0);
}

// Despite its name it doesn't stop the test: it records the failure and answers -1, which no
// COUNT(*) can equal, so the caller's own comparison fails too.
std::int64_t count_or_die(Connection& db, const std::string& sql) {
  auto counted = count(db, sql);
  EXPECT_TRUE(counted.ok()) << counted.error().display();
  return counted.ok() ? *counted : -1;
}

TEST(ParseImportTarget, ReadsObjectArrayAndTheObjectFormOfTheKind) {
  // The three spellings are an object with an unknown member, which is passed over, an array read
  // by position, and an object with its members swapped and the kind as a member holding null.
  for (const char* text : {R"({"path":"/p","kind":"env_file","extra":1})", R"(["/p","env_file"])",
                           R"({"kind":{"env_file":null},"path":"/p"})"}) {
    auto target = parse_import_target(text);
    ASSERT_TRUE(target.ok()) << text << ": " << target.error().display();
    EXPECT_EQ(target->path, "/p");
    EXPECT_EQ(target->kind, ImportTargetKind::EnvFile);
  }
  // A bare string is no record. Column 4 is the last of the text's four characters, quotes
  // included.
  EXPECT_EQ(parse_import_target(R"("/p")").error().display(),
            "json error: invalid type: string, expected struct ImportTarget at line 1 column 4");
  // ImportTarget defaults its kind to Auto, but JSON text must still name one. The error is
  // noticed at the closing brace, character 13.
  EXPECT_EQ(parse_import_target(R"({"path":"/p"})").error().display(),
            "json error: missing field `kind` at line 1 column 13");
}

// Imports with a plain random key: nothing here needs a workspace row.
class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_workspace_database(dir_ / "keyloft.sqlite3");
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    db_ = std::move(opened).value();
    // The temporary directory may itself lie behind a link, so it is made canonical first;
    // otherwise root_.string() could differ from the root path that the import stores. "app" is
    // appended afterwards because it doesn't exist yet and could not be resolved.
    root_ = fs::canonical(dir_.path()) / "app";
    write_file(root_ / ".env", "API_KEY=secret-one\n");
    write_file(root_ / ".env.local", "API_KEY=secret-two\n");
  }

  Connection& db() { return *db_; }

  // Members are destroyed in reverse order, so the connection below closes before this directory
  // object goes.
  TempDir dir_;
  std::unique_ptr<Connection> db_;
  fs::path root_;
  SecretBuffer key_{std::string(32, 'k')};
};

TEST_F(ImportTest, NewRootIsScannedStoredAndSnapshottedOnce) {
  // Covers trimming and the Auto kind together: the blanks and the tab are dropped, the path
  // proves to be a file, and its folder becomes the root.
  auto first =
      import_target_body(db(), key_, {"  " + root_.string() + "/.env.local\t", ImportTargetKind::Auto});
  ASSERT_TRUE(first.ok()) << first.error().display();
  EXPECT_FALSE(first->was_existing);
  EXPECT_EQ(first->detail.project.root_path, root_.string());
  EXPECT_EQ(first->detail.project.name, "app");
  ASSERT_EQ(first->detail.env_files.size(), 2u);
  // Index 1 is .env.local, the chosen file, which follows .env in the detail.
  EXPECT_EQ(first->focused_env_file_id, first->detail.env_files[1].id);
  ASSERT_EQ(first->detail.snapshots.size(), 1u);
  EXPECT_EQ(first->detail.snapshots[0].reason, "Initial import");
  EXPECT_EQ(first->detail.snapshots[0].env_file_id, std::nullopt);

  // A file added after the scan stays unknown: the stored root is not scanned again.
  write_file(root_ / ".env.test", "NEW=1\n");
  // The name .env.test passes the target checks, so the import succeeds, but the stored project
  // doesn't know the file and there is nothing to focus.
  auto again = import_target_body(db(), key_, {(root_ / ".env.test").string(), ImportTargetKind::EnvFile});
  ASSERT_TRUE(again.ok()) << again.error().display();
  EXPECT_TRUE(again->was_existing);
  EXPECT_EQ(again->detail.project.id, first->detail.project.id);
  EXPECT_EQ(again->focused_env_file_id, std::nullopt);
  EXPECT_EQ(again->detail.env_files.size(), 2u);
  // Both counts staying at 1 shows that the second import neither scanned nor took a snapshot.
  EXPECT_EQ(count_or_die(db(), "SELECT COUNT(*) FROM version_snapshots"), 1);
  EXPECT_EQ(count_or_die(db(), "SELECT COUNT(*) FROM scan_events"), 1);

  auto folder = import_target_body(db(), key_, {root_.string(), ImportTargetKind::Folder});
  ASSERT_TRUE(folder.ok());
  EXPECT_TRUE(folder->was_existing);
  EXPECT_EQ(folder->focused_env_file_id, std::nullopt);

  JsonWriter out;
  write_import_result(out, *first);
  const std::string json = out.take_text().value();
  EXPECT_TRUE(json.starts_with(R"({"detail":{"project":{"id":")")) << json;
  // Ending on was_existing also shows that no "kept" member follows when the scan kept nothing.
  EXPECT_TRUE(json.ends_with(R"(,"focused_env_file_id":")" + *first->focused_env_file_id +
                             R"(","was_existing":false})"))
      << json;
  // Both values in the fixture start with "secret-", so one search covers them: the reply names
  // keys but must not carry their values.
  EXPECT_EQ(json.find("secret-"), std::string::npos);
}

// Far deeper than a walk that took a call frame per folder could go on any
// thread; the desktop program runs its commands on the main thread.
TEST_F(ImportTest, AChainOf100000FoldersIsImportedAndRescannedOnAnyThread) {
  const FolderChain chain(root_, 100'000);
  ASSERT_TRUE(chain.make());
  ASSERT_TRUE(chain.write(chain.levels(), ".env", "DEEP=1\n"));
  // The expected relative path is built by the same helper that made the chain, and is compared
  // with the stored path and the rescan's list below.
  const std::string deep = FolderChain::relative_path(chain.levels(), ".env");

  // Far fewer than the folders, or the 1,024 a desktop session gives.
  const DescriptorLimit few_descriptors(256);
  const auto import_and_rescan = [&] {
    auto imported = import_target_body(db(), key_, {root_.string(), ImportTargetKind::Folder});
    ASSERT_TRUE(imported.ok()) << imported.error().display();
    EXPECT_FALSE(imported->was_existing);
    // Two files come from SetUp and the third lies at the bottom of the chain.
    ASSERT_EQ(imported->detail.env_files.size(), 3u);
    EXPECT_EQ(imported->detail.env_files[2].relative_path, deep);
    EXPECT_EQ(imported->detail.env_files[2].entries.at(0).key_name, "DEEP");
    auto rescanned = rescan_project(db(), key_, imported->detail.project.id);
    ASSERT_TRUE(rescanned.ok()) << rescanned.error().display();
    EXPECT_EQ(rescanned->unchanged, (std::vector<std::string>{".env", ".env.local", deep}));
    EXPECT_TRUE(rescanned->added.empty() && rescanned->modified.empty() && rescanned->removed.empty());
    // Deleting the project lets the second run import the same root as new; otherwise its
    // was_existing check would fail.
    ASSERT_TRUE(delete_project(db(), imported->detail.project.id).ok());
  };
  {
    SCOPED_TRACE("main thread");
    import_and_rescan();
  }
  {
    SCOPED_TRACE("thread with a small stack");
    // The lambda is run a second time on a small stack, where recursion with one call per folder
    // would run out far sooner than on the main thread.
    ASSERT_TRUE(run_on_thread_with_stack(kSmallThreadStackBytes, import_and_rescan));
  }
}

TEST_F(ImportTest, FolderWithoutEnvFilesBecomesAnEmptyProject) {
  fs::create_directories(dir_ / "empty");
  auto imported = import_target_body(db(), key_, {(dir_ / "empty").string(), ImportTargetKind::Folder});
  ASSERT_TRUE(imported.ok()) << imported.error().display();
  EXPECT_FALSE(imported->was_existing);
  EXPECT_TRUE(imported->detail.env_files.empty());
  // A scan that finds nothing is still a finished import, so it leaves its snapshot and its scan
  // event like any other.
  EXPECT_EQ(imported->detail.snapshots.size(), 1u);
  EXPECT_EQ(count_or_die(db(), "SELECT COUNT(*) FROM scan_events"), 1);
}

TEST_F(ImportTest, FailedScanWritesNothing) {
  // The byte 0xFF can't occur in UTF-8, and the name fits .env.<mode>, so the scan picks the file
  // up and fails on its text. One unreadable file fails the whole import, although the other two
  // are good.
  write_file(root_ / ".env.bad", std::string("KEY=\xff\n"));
  auto imported = import_target_body(db(), key_, {root_.string(), ImportTargetKind::Folder});
  ASSERT_FALSE(imported.ok());
  EXPECT_EQ(imported.error().display(), "io error: stream did not contain valid UTF-8");
  EXPECT_EQ(count_or_die(db(), "SELECT COUNT(*) FROM projects"), 0);
}

TEST_F(ImportTest, AFailurePartWayThroughStoringLeavesNoTrace) {
  // Sorted after ".env" and ".env.local", so both are stored before it fails.
  write_file(root_ / "z/.env", "BOOM=1\n");
  // Injected where the persister is half done and where only the snapshot is left.
  for (const char* table_and_condition : {"env_entries WHEN NEW.key_name = 'BOOM'", "version_snapshots"}) {
    SCOPED_TRACE(table_and_condition);
    ASSERT_TRUE(db().execute(std::string("CREATE TEMP TRIGGER injected BEFORE INSERT ON ") +
                             table_and_condition + " BEGIN SELECT RAISE(ABORT, 'injected failure'); END")
                    .ok());
    auto imported = import_target_body(db(), key_, {root_.string(), ImportTargetKind::Folder});
    ASSERT_FALSE(imported.ok());
    EXPECT_EQ(imported.error().display(), "database error: injected failure");
    // An open transaction here would make the next round fail for the wrong reason, and would let
    // the counts below see rows that were never rolled back.
    EXPECT_FALSE(db().in_transaction());
    for (const char* table : {"projects", "env_files", "env_entries", "scan_events", "version_snapshots"}) {
      EXPECT_EQ(count_or_die(db(), std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    }
    // The trigger has to go before the next round creates one of the same name, and before the
    // last import, which must succeed.
    ASSERT_TRUE(db().execute("DROP TRIGGER injected").ok());
  }
  // Nothing half-stored makes the next import take the root as existing.
  auto imported = import_target_body(db(), key_, {root_.string(), ImportTargetKind::Folder});
  ASSERT_TRUE(imported.ok()) << imported.error().display();
  EXPECT_FALSE(imported->was_existing);
  EXPECT_EQ(imported->detail.env_files.size(), 3u);
}

TEST_F(ImportTest, AnEnvFileLargerThanTheReadLimitIsNoImportTarget) {
  const fs::path huge = root_ / ".env.huge";
  write_file(huge, "");
  std::error_code error;
  // Growing the empty file gives it a size of 64 GiB, far over the 16 MB limit, without writing
  // its content. A file system that can't do this skips the test.
  fs::resize_file(huge, std::uintmax_t{64} << 30, error);
  if (error) GTEST_SKIP() << "no sparse file of this size here: " << error.message();
  // Auto has to give the same refusal as EnvFile, since a path that is no folder runs through the
  // same checks.
  for (ImportTargetKind kind : {ImportTargetKind::EnvFile, ImportTargetKind::Auto}) {
    auto imported = import_target_body(db(), key_, {huge.string(), kind});
    ASSERT_FALSE(imported.ok());
    EXPECT_EQ(imported.error().display(), "file is too large to read; limit is 16 MB");
  }
  EXPECT_EQ(count_or_die(db(), "SELECT COUNT(*) FROM projects"), 0);
  // The folder is imported without it.
  auto folder = import_target_body(db(), key_, {root_.string(), ImportTargetKind::Folder});
  ASSERT_TRUE(folder.ok()) << folder.error().display();
  // The folder scan passes over the huge file instead of failing on it, which leaves the two files
  // from SetUp.
  EXPECT_EQ(folder->detail.env_files.size(), 2u);
}

TEST_F(ImportTest, NamesThatCollideOnceConvertedToUtf8FailBeforeAnythingIsStored) {
  // 0xE9 and 0xE8 are two different bytes, neither valid UTF-8 before a slash. Each is replaced by
  // U+FFFD, written EF BF BD in the expected message, so two distinct folders end up with one
  // path. File systems that refuse such names can't hold this case.
  write_file(root_ / "caf\xE9/.env", "A=1\n");
  write_file(root_ / "caf\xE8/.env", "B=1\n");
  auto imported = import_target_body(db(), key_, {root_.string(), ImportTargetKind::Folder});
  ASSERT_FALSE(imported.ok());
  EXPECT_EQ(imported.error().display(),
            "env file path is not unique after conversion to UTF-8: caf\xEF\xBF\xBD/.env");
  EXPECT_EQ(count_or_die(db(), "SELECT COUNT(*) FROM projects"), 0);
}

TEST_F(ImportTest, ImportProjectPathChecksTheFolderAndFindsTheStoredRoot) {
  fs::create_symlink(root_, dir_ / "link");
  // Reaches the root through a link, with a trailing slash and blanks around it. Only the
  // canonical text is stored, so the plain path used next finds the same project.
  auto first = import_project_path(db(), key_, " " + (dir_ / "link").string() + "/ ");
  ASSERT_TRUE(first.ok()) << first.error().display();
  EXPECT_EQ(first->project.root_path, root_.string());
  auto second = import_project_path(db(), key_, root_.string());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->project.id, first->project.id);
  EXPECT_EQ(count_or_die(db(), "SELECT COUNT(*) FROM version_snapshots"), 1);

  // An existing file gets past the path resolution and fails the folder test, while the missing
  // path below fails in the resolution itself with the system's error.
  EXPECT_EQ(import_project_path(db(), key_, (root_ / ".env").string()).error().display(),
            "project path is not a folder");
  EXPECT_EQ(import_project_path(db(), key_, (root_ / "gone").string()).error().display(),
            "io error: No such file or directory (os error 2)");
  const std::string odd = (dir_ / "odd\xff").string();
  fs::create_directories(odd);
  // The link's own name is plain ASCII, so this fails only if the UTF-8 check looks at the
  // resolved folder and not at the path as typed.
  fs::create_symlink(odd, dir_ / "odd-link");
  EXPECT_EQ(import_project_path(db(), key_, (dir_ / "odd-link").string()).error().display(),
            "path contains non-UTF-8 characters");
}

// The first command of a workspace, on one workspace for the whole suite:
// every call derives a key, which is slow under the sanitizers.
class CreateWorkspaceAndImportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    auto opened = open_workspace_database(*dir_ / "keyloft.sqlite3");
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    state_ = new AppState(std::move(opened).value());
    root_ = new fs::path(fs::canonical(dir_->path()) / "app");
    write_file(*root_ / ".env", "API_KEY=secret-one\n");
  }
  // The state owns the database connection and goes first, so the database is closed before its
  // directory object is deleted.
  static void TearDownTestSuite() {
    delete state_;
    delete root_;
    delete dir_;
  }

  // The default path is evaluated at each call, so it reads root_ after the suite's set-up has
  // filled it.
  static CreateWorkspaceAndImportRequest request(const std::string& passphrase, bool trust,
                                                 const std::string& path = root_->string()) {
    return {{path, ImportTargetKind::Folder}, SecretBuffer(passphrase), trust};
  }
  static Connection& db() { return ***state_->database.lock(); }
  static std::int64_t rows(const std::string& table) {
    return count_or_die(db(), "SELECT COUNT(*) FROM " + table);
  }

  static TempDir* dir_;
  static AppState* state_;
  static fs::path* root_;
  MemoryCredentialStore credentials_;
};

// The declarations in the class reserve no storage for these static members; they are defined here
// and stay null until SetUpTestSuite runs.
TempDir* CreateWorkspaceAndImportTest::dir_ = nullptr;
AppState* CreateWorkspaceAndImportTest::state_ = nullptr;
fs::path* CreateWorkspaceAndImportTest::root_ = nullptr;

// One test, since each step builds on the workspace the one before left.
TEST_F(CreateWorkspaceAndImportTest, CreatesUnlocksImportsAndTrustsInThatOrder) {
  // A blank passphrase is refused before anything else, even with an unusable target.
  auto blank = create_workspace_and_import(*state_, credentials_, request(" \t\u3000", true, "/nowhere"));
  // The blanks include U+3000, the ideographic space, so trimming has to know Unicode white space.
  // Had the target been looked at first, /nowhere would have given an io error instead.
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().display(), "passphrase is required to encrypt imported secrets");
  EXPECT_EQ(rows("workspace_metadata"), 0);

  // Creating works; storing the credential fails afterwards, and the import stays.
  credentials_.inject_failure(MemoryCredentialStore::Operation::Open,
                              CredentialError::platform_failure("no bus"));
  auto created = create_workspace_and_import(*state_, credentials_, request(" pass phrase ", true));
  ASSERT_FALSE(created.ok());
  // The command reports failure, yet the checks below find the workspace, the project and the
  // stored key in place: trusting the device is the last step and undoes nothing before it.
  EXPECT_EQ(created.error().display(), "credential store unavailable: Platform failure: no bus");
  EXPECT_EQ(rows("workspace_metadata"), 1);
  EXPECT_EQ(rows("projects"), 1);
  EXPECT_TRUE(is_workspace_unlocked(*state_).value());

  credentials_.clear_failures();
  credentials_.inject_failure(MemoryCredentialStore::Operation::Set,
                              CredentialError::no_storage_access("denied"));
  // The same passphrase now unlocks the existing workspace, and the import finds the stored root.
  // The snapshot count staying at 1 below shows it.
  auto untrusted = create_workspace_and_import(*state_, credentials_, request(" pass phrase ", true));
  ASSERT_FALSE(untrusted.ok());
  EXPECT_EQ(untrusted.error().display(),
            "failed to trust this device: Couldn't access platform storage: denied");
  EXPECT_EQ(rows("version_snapshots"), 1);

  // The passphrase is used with its spaces: without them it is another passphrase.
  ASSERT_TRUE(lock_workspace(*state_, credentials_).ok());
  credentials_.clear_failures();
  // The store works again by now, so a missing credential below can only mean that the command
  // stopped before the trust step.
  auto wrong = create_workspace_and_import(*state_, credentials_, request("pass phrase", true));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().display(), "invalid passphrase");
  // The workspace was locked just before, and the key is stored only after the passphrase has been
  // accepted, so it stays locked.
  EXPECT_FALSE(is_workspace_unlocked(*state_).value());
  EXPECT_FALSE(credentials_.contains(kAppIdentifier, kTrustedDeviceUser));

  auto trusted = create_workspace_and_import(*state_, credentials_, request(" pass phrase ", true));
  ASSERT_TRUE(trusted.ok()) << trusted.error().display();
  EXPECT_TRUE(trusted->was_existing);
  auto stored = load_trusted_passphrase(credentials_);
  ASSERT_TRUE(stored.ok());
  // The stored credential keeps its outer blanks; a trimmed copy would be another passphrase and
  // could not unlock this workspace later.
  EXPECT_EQ(stored->view(), " pass phrase ");

  // A failed import leaves the workspace unlocked.
  ASSERT_TRUE(lock_workspace(*state_, credentials_).ok());
  // The target fails in the path resolution, which runs after the key was stored, so the command
  // returns an error with the workspace open and the project count unchanged.
  auto missing =
      create_workspace_and_import(*state_, credentials_, request(" pass phrase ", false, "/nowhere/at/all"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "io error: No such file or directory (os error 2)");
  EXPECT_TRUE(is_workspace_unlocked(*state_).value());
  EXPECT_EQ(rows("projects"), 1);
}

}  // namespace
}  // namespace keyloft
