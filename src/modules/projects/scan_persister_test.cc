/*
 * Checks, on a database held in memory, that storing scans leaves the rows each scan calls for,
 * while rows that need no change keep their ids, ciphertexts and times. Scans are built from text
 * by scanned(), so no env file is written to disk; the fixture puts just a .gitignore in a
 * temporary root. The tests store scans through persist() or by calling the persister directly,
 * sometimes alter rows by SQL in between to stage a state, then compare rows as text and decrypt
 * values with values_of(). Within a test the order of stores matters, since each works on what the
 * one before left.
 */
#include "modules/projects/scan_persister.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/database/connection.h"
#include "modules/snapshots/snapshots.h"
#include "modules/workspace/crypto.h"
#include "support/database_rows.h"
#include "support/memory_database.h"
#include "support/temp_dir.h"

namespace keyloft {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Hash and parsed lines come from the same text, so they agree as they would for a file read from
// disk. The modification time is fixed unless a test passes one, which lets a repeated scan be
// equal in every field and the stored time be compared literally.
ScannedEnvFile scanned(const std::string& relative_path, std::string_view text,
                       const std::string& last_modified_at = "2024-03-05T10:11:12+00:00") {
  return ScannedEnvFile{relative_path, environment_name_for_path(relative_path), hash_content(text),
                        parse_env_text(text), last_modified_at};
}

// GoogleTest builds a new fixture for each test, so ids, rows and the root directory are not
// shared between tests. Members are destroyed in reverse order, which closes the database before
// the temporary directory object goes.
class ScanPersisterTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can dereference the
  // database pointer without a check of their own.
  void SetUp() override {
    db_ = open_memory_workspace_database();
    ASSERT_NE(db_, nullptr);
    root_ = (dir_ / "shop").string();
    // The directory has to exist before the stream opens: an ofstream on a missing directory fails
    // without a word, and .env would then count as not ignored too. The stream is a temporary, so
    // it is flushed and closed at the end of its statement, before a scan is stored.
    std::filesystem::create_directory(root_);
    // Covers .env only, so every other file draws a "not_ignored" finding.
    std::ofstream(dir_ / "shop" / ".gitignore") << ".env\n";
  }

  // Drops the list of kept copies; tests about copies call persist_scan themselves. The fatal
  // assertion leaves only this helper, so after a failed store the calling test still goes on to
  // its own checks.
  void persist(const std::vector<ScannedEnvFile>& files, const std::string& project_id = "p1") {
    auto status = persist_scan(*db_, key_, root_, project_id, files);
    ASSERT_TRUE(status.ok()) << status.error().diagnostic();
  }

  // Every column as text, NULL as "NULL".
  Rows query(const std::string& sql) { return query_rows(*db_, sql); }

  // key_name -> plain value, for one file, through the entries' own associated data.
  std::map<std::string, std::string> values_of(const std::string& relative_path) {
    // Decryption goes by entry id, so a value appears here only if the stored nonce, ciphertext
    // and tag still fit that entry. A value that does not open fails the test and is left out of
    // the map. The check is EXPECT because a fatal assertion cannot be used in a function that
    // returns a value. The path is pasted into the SQL, so it must hold no single quote.
    std::map<std::string, std::string> values;
    for (const auto& row : query("SELECT e.id, e.key_name FROM env_entries e JOIN env_files f ON f.id = "
                                 "e.env_file_id WHERE f.relative_path = '" +
                                 relative_path + "'")) {
      Result<SecretBuffer> value = decrypt_stored_entry(*db_, key_, row[0]);
      EXPECT_TRUE(value.ok()) << row[1];
      if (value.ok()) values[row[1]] = std::string(value->view());
    }
    return values;
  }

  TempDir dir_;
  std::string root_;
  std::unique_ptr<Connection> db_;
  // 32 bytes is the length the encryption accepts; the failure test passes 16 bytes to provoke a
  // crypto error.
  SecretBuffer key_{std::string(32, '\x33')};
};

const char kEnv[] = "A=1\nB=changeme\n# note\nnot a line\n";
// C covers the empty value, D a two-byte UTF-8 character and quotes inside a value, which must
// come back byte for byte. The hex escape ends at the space; a following hex digit would be read
// as part of it.
const char kLocal[] = "C=\nD=caf\xc3\xa9 \"q\"\n";

TEST_F(ScanPersisterTest, SameScanTwiceRewritesOnlyTheFilesAndTheGitFindings) {
  const std::vector<ScannedEnvFile> scan = {scanned(".env", kEnv), scanned("sub/.env.local", kLocal)};
  persist(scan);
  // updated_at is left out on purpose: a rescan stamps every file row anew, so including it would
  // make the before and after rows differ. It is checked by itself further down.
  const std::string files_sql =
      "SELECT id, relative_path, environment_name, file_hash, exists_on_disk, "
      "last_modified_at, created_at FROM env_files ORDER BY relative_path";
  // Nonce and ciphertext are selected because encrypting the same value again would change them.
  // Equal rows after the second scan therefore prove that the entry was not rewritten, which equal
  // plain values could not show.
  const std::string entries_sql =
      "SELECT id, key_name, is_secret, is_empty, is_placeholder, line_number, key_version, "
      "value_nonce, value_ciphertext FROM env_entries ORDER BY key_name";
  const std::string issues_sql =
      "SELECT id, issue_type, line_number, message FROM parse_issues ORDER BY line_number";
  const std::string health_sql =
      "SELECT id, key_name, severity, finding_type, message FROM health_findings "
      "ORDER BY message";
  const std::string git_sql =
      "SELECT g.id, f.relative_path, g.finding_type, g.message FROM git_findings g "
      "JOIN env_files f ON f.id = g.env_file_id";
  const Rows project1 = query("SELECT id, name, root_path, created_at, imported_at FROM projects");
  const Rows files1 = query(files_sql), entries1 = query(entries_sql), issues1 = query(issues_sql);
  const Rows health1 = query(health_sql), git1 = query(git_sql);

  ASSERT_EQ(project1.size(), 1u);
  EXPECT_EQ(project1[0][0], "p1");
  EXPECT_EQ(project1[0][1], "shop");
  ASSERT_EQ(files1.size(), 2u);
  EXPECT_EQ(files1[0][2], "default");
  EXPECT_EQ(files1[1][2], "local");
  EXPECT_EQ(files1[0][3], hash_content(kEnv));
  EXPECT_EQ(files1[0][4], "1");
  EXPECT_EQ(files1[0][5], "2024-03-05T10:11:12+00:00");
  ASSERT_EQ(entries1.size(), 4u);
  EXPECT_EQ(entries1[1], (std::vector<std::string>{entries1[1][0], "B", "1", "0", "1", "2", "1",
                                                   entries1[1][7], entries1[1][8]}));
  EXPECT_EQ(entries1[2][3], "1");  // C is empty
  EXPECT_EQ(values_of(".env"), (std::map<std::string, std::string>{{"A", "1"}, {"B", "changeme"}}));
  EXPECT_EQ(values_of("sub/.env.local"),
            (std::map<std::string, std::string>{{"C", ""}, {"D", "caf\xc3\xa9 \"q\""}}));
  EXPECT_EQ(issues1.size(), 2u);
  EXPECT_EQ(health1.size(), 2u);  // B is a placeholder, C is empty
  // The .gitignore covers .env, so of the two files only sub/.env.local draws a finding.
  ASSERT_EQ(git1.size(), 1u);
  EXPECT_EQ(git1[0][1], "sub/.env.local");
  EXPECT_EQ(git1[0][2], "not_ignored");

  const std::string first_scanned = query("SELECT last_scanned_at FROM projects")[0][0];
  persist(scan);
  EXPECT_EQ(query("SELECT id, name, root_path, created_at, imported_at FROM projects"), project1);
  EXPECT_EQ(query(files_sql), files1);
  // Entries, issues and health findings that the scan finds as stored are
  // left as they are: same ids, nonces and ciphertexts, and their times.
  EXPECT_EQ(query(entries_sql), entries1);
  EXPECT_EQ(query(issues_sql), issues1);
  EXPECT_EQ(query(health_sql), health1);
  EXPECT_EQ(values_of(".env"), (std::map<std::string, std::string>{{"A", "1"}, {"B", "changeme"}}));
  EXPECT_EQ(values_of("sub/.env.local"),
            (std::map<std::string, std::string>{{"C", ""}, {"D", "caf\xc3\xa9 \"q\""}}));
  const Rows git2 = query(git_sql);
  ASSERT_EQ(git2.size(), git1.size());
  // Git findings are replaced on every scan even when they are equal, hence a new id. The
  // comparison below skips column 0, the id, and expects the rest unchanged.
  EXPECT_NE(git2[0][0], git1[0][0]);
  EXPECT_EQ(std::vector<std::string>(git2[0].begin() + 1, git2[0].end()),
            std::vector<std::string>(git1[0].begin() + 1, git1[0].end()));

  // One instant per call: every row the second call wrote carries the project's scan time.
  const std::string last_scanned = query("SELECT last_scanned_at FROM projects")[0][0];
  // The two scan times must differ, or the checks below could not tell rows written by the second
  // call from rows left by the first.
  EXPECT_NE(last_scanned, first_scanned);
  EXPECT_EQ(query("SELECT DISTINCT updated_at FROM env_files"), (Rows{{last_scanned}}));
  EXPECT_EQ(query("SELECT DISTINCT updated_at FROM env_entries"), (Rows{{first_scanned}}));
  EXPECT_EQ(query("SELECT DISTINCT created_at FROM health_findings"), (Rows{{first_scanned}}));
  EXPECT_EQ(query("SELECT DISTINCT created_at FROM git_findings"), (Rows{{last_scanned}}));
  // The comparison with the second scan time yields 0 for the first event and 1 for the second,
  // which checks order and time without spelling out a timestamp.
  EXPECT_EQ(query("SELECT status, message, created_at = '" + last_scanned +
                  "' FROM scan_events ORDER BY created_at"),
            (Rows{{"success", "Scanned 2 env files", "0"}, {"success", "Scanned 2 env files", "1"}}));

  // Findings that change, even one for one, are stored anew.
  persist({scanned(".env", "A=1\nB=\n# note\nnot a line\n"), scan[1]});
  // B turns from a placeholder into an empty value, so there are two findings before and after.
  // Comparing their number alone would wrongly leave the old ones in place.
  EXPECT_EQ(query("SELECT key_name, finding_type FROM health_findings ORDER BY key_name"),
            (Rows{{"B", "empty"}, {"C", "empty"}}));
}

TEST_F(ScanPersisterTest, FilesAndKeysNoLongerScannedAreDeleted) {
  persist({scanned(".env", "A=1\nB=2\n"), scanned(".env.local", "C=3\nbad\n")});
  const Rows ids1 = query("SELECT e.key_name, e.id FROM env_entries e ORDER BY key_name");
  const std::string local_id = query("SELECT id FROM env_files WHERE relative_path = '.env.local'")[0][0];
  // The snapshot is taken while .env.local is still stored, so that deleting the file can be seen
  // to clear the link and keep the snapshot.
  ASSERT_TRUE(create_version_snapshot(*db_, key_, "p1", local_id, kReasonValueUpdated).ok());

  // B renamed to B2; .env.local gone from disk.
  persist({scanned(".env", "A=1\nB2=2\n")});
  const Rows ids2 = query("SELECT e.key_name, e.id FROM env_entries e ORDER BY key_name");
  ASSERT_EQ(ids2.size(), 2u);
  EXPECT_EQ(ids2[0], ids1[0]);  // A keeps its row
  EXPECT_EQ(ids2[1][0], "B2");
  // Entries are matched by key name, not by line or value. B2 has B's line and value, yet it is a
  // new entry with a new id, and B's row is deleted.
  EXPECT_NE(ids2[1][1], ids1[1][1]);
  EXPECT_EQ(query("SELECT relative_path FROM env_files"), (Rows{{".env"}}));
  EXPECT_EQ(query("SELECT COUNT(*) FROM parse_issues"), (Rows{{"0"}}));
  EXPECT_EQ(query("SELECT COUNT(*) FROM git_findings"), (Rows{{"0"}}));
  EXPECT_EQ(query("SELECT env_file_id, reason FROM version_snapshots"), (Rows{{"NULL", "Value updated"}}));

  // An empty scan is valid: it removes the remaining file and its entries, but the project stays
  // and the event is still recorded.
  persist({});
  EXPECT_EQ(query("SELECT COUNT(*) FROM env_files"), (Rows{{"0"}}));
  EXPECT_EQ(query("SELECT COUNT(*) FROM env_entries"), (Rows{{"0"}}));
  EXPECT_EQ(query("SELECT id, name FROM projects"), (Rows{{"p1", "shop"}}));
  EXPECT_EQ(query("SELECT message FROM scan_events ORDER BY created_at DESC LIMIT 1"),
            (Rows{{"Scanned 0 env files"}}));
}

TEST_F(ScanPersisterTest, RepeatedKeyEndsWithItsLastDefinition) {
  persist({scanned(".env", "K=first\nX=1\nK=\n")});
  EXPECT_EQ(query("SELECT key_name, line_number, is_empty FROM env_entries ORDER BY key_name"),
            (Rows{{"K", "3", "1"}, {"X", "2", "0"}}));
  EXPECT_EQ(values_of(".env").at("K"), "");
  EXPECT_EQ(query("SELECT issue_type, line_number FROM parse_issues"), (Rows{{"duplicate", "3"}}));
  EXPECT_EQ(query("SELECT h.finding_type, f.relative_path FROM health_findings h JOIN env_files f "
                  "ON f.id = h.env_file_id ORDER BY h.finding_type"),
            (Rows{{"duplicate", ".env"}, {"empty", ".env"}}));
}

// A store of a file over what was stored of it writes only the rows that
// change, and leaves the rows a store into nothing would give.
TEST_F(ScanPersisterTest, StoringAFileAgainRewritesOnlyWhatChanged) {
  // Storing a single file does not create its project, so an empty scan first puts p1 in place for
  // the file rows to refer to.
  persist({});
  const auto store = [this](const std::string& env_file_id, const std::string& relative_path,
                            std::string_view text, std::string_view now) {
    Status stored = store_scanned_file(*db_, key_, "p1", env_file_id, scanned(relative_path, text), now);
    ASSERT_TRUE(stored.ok()) << stored.error().diagnostic();
  };
  // Column order matters to the checks below: 1 is the id, 2 the nonce and 5 the time of the last
  // write.
  const auto entries = [this](const std::string& env_file_id) {
    return query(
        "SELECT key_name, id, value_nonce, value_ciphertext, value_tag, updated_at FROM env_entries "
        "WHERE env_file_id = '" +
        env_file_id + "' ORDER BY key_name");
  };
  // The rows as the window and the writers read them, ids aside.
  const auto stored_as = [this](const std::string& env_file_id) {
    return std::pair{
        query("SELECT key_name, is_secret, is_empty, is_placeholder, line_number, key_version, comment "
              "FROM env_entries WHERE env_file_id = '" +
              env_file_id + "' ORDER BY key_name"),
        query("SELECT issue_type, line_number, message FROM parse_issues WHERE env_file_id = '" +
              env_file_id + "' ORDER BY line_number")};
  };
  store("f1", ".env", "# top\nA=1\nB=two\nK=first\nC=changeme\nD=gone\nK=last\nF=6\nG=7\n", "t1");
  const Rows first = entries("f1");
  const auto row_of = [](const Rows& rows, const std::string& key_name) {
    for (const auto& row : rows) {
      if (row[0] == key_name) return row;
    }
    ADD_FAILURE() << "no row for " << key_name;
    // Six empty strings, one per selected column, keep the index up to 5 in range when a key is
    // missing, so the test reports a failure instead of reading past the end.
    return std::vector<std::string>(6);
  };
  const Rows issues_first =
      query("SELECT id FROM parse_issues WHERE env_file_id = 'f1' ORDER BY line_number");
  // Rows a full store would mend: F's flag, and G's value, which no longer
  // opens under its own associated data (the tag of another entry).
  ASSERT_TRUE(db_->execute("UPDATE env_entries SET is_placeholder = 1 WHERE key_name = 'F'").ok());
  // F and G keep their text and line in the next store, so only comparing the stored flags, and
  // actually opening the stored value, can reveal that these two rows need rewriting.
  ASSERT_TRUE(db_->execute("UPDATE env_entries SET value_tag = (SELECT value_tag FROM env_entries "
                           "WHERE key_name = 'A') WHERE key_name = 'G'")
                  .ok());

  // B takes another value, E comes in above C, which moves a line down, D
  // goes; A, K (defined twice) and the issues stay as they were.
  const std::string second_text = "# top\nA=1\nB=2\nK=first\nE=new\nC=changeme\nK=last\nF=6\nG=7\n";
  store("f1", ".env", second_text, "t2");
  const Rows second = entries("f1");
  ASSERT_EQ(second.size(), 7u);
  for (const char* kept : {"A", "K"}) EXPECT_EQ(row_of(second, kept), row_of(first, kept)) << kept;
  for (const char* rewritten : {"B", "C", "F", "G"}) {
    const auto before = row_of(first, rewritten), after = row_of(second, rewritten);
    EXPECT_EQ(after[1], before[1]) << "id of " << rewritten;
    EXPECT_NE(after[2], before[2]) << "nonce of " << rewritten;
    EXPECT_EQ(after[5], "t2") << rewritten;
  }
  EXPECT_EQ(row_of(second, "E")[5], "t2");
  EXPECT_EQ(query("SELECT id FROM parse_issues WHERE env_file_id = 'f1' ORDER BY line_number"), issues_first);

  // What a store into nothing gives, ids aside: the same rows and values.
  store("fresh2", ".env.fresh2", second_text, "t2");
  EXPECT_EQ(stored_as("f1"), stored_as("fresh2"));
  EXPECT_EQ(values_of(".env"), values_of(".env.fresh2"));
  EXPECT_EQ(
      values_of(".env"),
      (std::map<std::string, std::string>{
          {"A", "1"}, {"B", "2"}, {"C", "changeme"}, {"E", "new"}, {"F", "6"}, {"G", "7"}, {"K", "last"}}));

  // A line more changes every issue, and no entry.
  const std::string third_text = second_text + "# end\n";
  store("f1", ".env", third_text, "t3");
  EXPECT_EQ(entries("f1"), second);
  const Rows issues_third =
      query("SELECT id FROM parse_issues WHERE env_file_id = 'f1' ORDER BY line_number");
  ASSERT_EQ(issues_third.size(), 3u);
  for (const auto& id : issues_first) {
    EXPECT_EQ(std::find(issues_third.begin(), issues_third.end(), id), issues_third.end()) << id[0];
  }
  store("fresh3", ".env.fresh3", third_text, "t3");
  EXPECT_EQ(stored_as("f1"), stored_as("fresh3"));
}

TEST_F(ScanPersisterTest, StoredProjectAndBundleCreatedFileKeepTheirMarks) {
  // As a bundle import leaves them: no hash known, not yet seen on disk.
  for (const std::string& sql :
       {"INSERT INTO projects (id, name, root_path, created_at, imported_at, last_scanned_at) VALUES "
        "('p1', 'old name', '" +
            root_ + "', 'created', 'imported', NULL)",
        std::string("INSERT INTO env_files (id, project_id, relative_path, environment_name, file_hash, "
                    "exists_on_disk, last_modified_at, created_at, updated_at) VALUES "
                    "('f1', 'p1', '.env.staging', 'custom', '', 0, NULL, 'created', 'updated')")}) {
    ASSERT_TRUE(db_->execute(sql).ok()) << sql;
  }

  // The stored file has no entries, so it is taken over in place and no copy is made.
  persist({scanned(".env.staging", "S=1\n", "2024-01-02T03:04:05.120+00:00")});
  EXPECT_EQ(query("SELECT id, name, created_at, imported_at, last_scanned_at IS NOT NULL FROM projects"),
            (Rows{{"p1", "shop", "created", "imported", "1"}}));
  // The scan fills in the hash and modification time but leaves the id, the name "custom", the
  // creation time and exists_on_disk at 0. After this the known hash, not that flag, shows that
  // the file has been read.
  EXPECT_EQ(query("SELECT id, environment_name, file_hash, exists_on_disk, last_modified_at, created_at "
                  "FROM env_files"),
            (Rows{{"f1", "custom", hash_content("S=1\n"), "0", "2024-01-02T03:04:05.120+00:00", "created"}}));
}

// A scanned file that lands on a stored file never read from disk: the
// stored file is kept beside it, row, entries and ids, when the entries the
// scan would store (each key once, its last definition winning) differ by a
// key or a value; equal entries, or a stored file without any, are taken in
// at the path with no copy.
TEST_F(ScanPersisterTest, AFileNeverReadFromDiskIsKeptOnlyWhenTheScannedEntriesDiffer) {
  struct Case {
    const char* text;
    bool stored_entries;
    bool kept;
  };
  // The stored side is A=1, B=2. In the second case A ends as 1, so order and the earlier A=0 do
  // not count; in the third A ends as 0 and differs. Then come a missing key, an extra key, a
  // changed value, an emptied value, and a stored file without entries.
  const Case cases[] = {
      {"A=1\nB=2\n", true, false}, {"B=2\nA=0\nA=1\n", true, false}, {"A=1\nB=2\nA=0\n", true, true},
      {"A=1\n", true, true},       {"A=1\nB=2\nC=3\n", true, true},  {"A=1\nB=3\n", true, true},
      {"A=1\nB=\n", true, true},   {"C=3\n", false, false},
  };
  const std::string files_sql =
      "SELECT relative_path, id, environment_name, file_hash, exists_on_disk FROM env_files "
      "ORDER BY relative_path";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A copy from the case before is never read from disk, so a scan would not remove it. Left
    // there, .env.bundle would already hold A=1 and B=2, and no copy would be made in this case.
    ASSERT_TRUE(db_->execute("DELETE FROM env_files").ok());
    persist({scanned(".env", "A=1\nB=2\n")});
    // An empty hash is what marks a file as never read from disk, so this turns the file just
    // scanned into one as a bundle leaves it, with real encrypted entries.
    ASSERT_TRUE(db_->execute("UPDATE env_files SET file_hash = '', exists_on_disk = 0").ok());
    if (!c.stored_entries) {
      ASSERT_TRUE(db_->execute("DELETE FROM env_entries").ok());
    }
    const std::string stored_id = query("SELECT id FROM env_files")[0][0];
    const Rows entry_ids = query("SELECT key_name, id FROM env_entries ORDER BY key_name");

    Result<std::vector<KeptEnvFile>> kept = persist_scan(*db_, key_, root_, "p1", {scanned(".env", c.text)});
    ASSERT_TRUE(kept.ok()) << kept.error().diagnostic();
    const Rows files = query(files_sql);
    if (!c.kept) {
      EXPECT_EQ(*kept, std::vector<KeptEnvFile>{});
      ASSERT_EQ(files.size(), 1u);
      EXPECT_EQ(files[0][1], stored_id);
      continue;
    }
    EXPECT_EQ(*kept, (std::vector<KeptEnvFile>{{".env", ".env.bundle"}}));
    ASSERT_EQ(files.size(), 2u);
    // The stored id moves to the copy, so the scanned file at .env must get a new one. Sorting by
    // path puts .env at index 0 and the copy at 1.
    EXPECT_NE(files[0][1], stored_id);
    EXPECT_EQ(files[0][3], hash_content(c.text));
    EXPECT_EQ(files[1], (std::vector<std::string>{".env.bundle", stored_id, "bundle", "", "0"}));
    EXPECT_EQ(query("SELECT key_name, e.id FROM env_entries e JOIN env_files f ON f.id = e.env_file_id "
                    "WHERE f.relative_path = '.env.bundle' ORDER BY key_name"),
              entry_ids);
    // The values must still open after the file row changed its path and name, since the entries
    // are kept without being encrypted again.
    EXPECT_EQ(values_of(".env.bundle"), (std::map<std::string, std::string>{{"A", "1"}, {"B", "2"}}));
    // Its findings and issues are the scanned file's alone.
    EXPECT_EQ(query("SELECT COUNT(*) FROM health_findings h JOIN env_files f ON f.id = h.env_file_id "
                    "WHERE f.relative_path = '.env.bundle'"),
              (Rows{{"0"}}));
  }
}

// A copy kept earlier that already holds the stored file's entries (the
// same bundle merged again) takes the scanned file in with no second copy;
// any other file beside it leaves the copy rule as it was.
TEST_F(ScanPersisterTest, NoSecondCopyOfEntriesAKeptCopyHoldsAlready) {
  struct Case {
    const char* name;
    std::string copy_path;
    const char* copy_text;
    bool copy_read_from_disk;
    // Empty: no copy made.
    std::string kept_path;
  };
  // The second case leaves .env.bundle free, so the search for an equal copy must not stop at the
  // first unused name. In the "read from disk" case the row cannot serve as a copy, yet its name
  // counts as taken, giving "-2". A number with a leading zero, or a copy of .env.local, is not a
  // copy of .env, so the plain name is free.
  const Case cases[] = {
      {"equal copy", ".env.bundle", "B=2\nA=1\n", false, ""},
      {"equal copy under a later name", ".env.bundle-2", "A=1\nB=2\n", false, ""},
      {"a value differs", ".env.bundle", "A=1\nB=3\n", false, ".env.bundle-2"},
      {"a key fewer", ".env.bundle", "A=1\n", false, ".env.bundle-2"},
      {"a key more", ".env.bundle", "A=1\nB=2\nC=3\n", false, ".env.bundle-2"},
      {"read from disk", ".env.bundle", "A=1\nB=2\n", true, ".env.bundle-2"},
      {"not a copy's name", ".env.bundle-02", "A=1\nB=2\n", false, ".env.bundle"},
      {"another file's copy", ".env.local.bundle", "A=1\nB=2\n", false, ".env.bundle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db_->execute("DELETE FROM env_files").ok());
    persist({scanned(".env", "A=1\nB=2\n"), scanned(c.copy_path, c.copy_text)});
    // With the WHERE clause only .env loses its hash, and the file beside it still counts as read
    // from disk.
    ASSERT_TRUE(db_->execute(std::string("UPDATE env_files SET file_hash = '', exists_on_disk = 0") +
                             (c.copy_read_from_disk ? " WHERE relative_path = '.env'" : ""))
                    .ok());
    const std::string stored_id = query("SELECT id FROM env_files WHERE relative_path = '.env'")[0][0];

    // A=9 differs from the stored A=1, B=2 in every case, so whether a copy appears depends only
    // on the file beside it.
    Result<std::vector<KeptEnvFile>> kept = persist_scan(*db_, key_, root_, "p1", {scanned(".env", "A=9\n")});
    ASSERT_TRUE(kept.ok()) << kept.error().diagnostic();
    EXPECT_EQ(values_of(".env"), (std::map<std::string, std::string>{{"A", "9"}}));
    if (c.kept_path.empty()) {
      EXPECT_EQ(*kept, std::vector<KeptEnvFile>{});
      EXPECT_EQ(query("SELECT id FROM env_files WHERE relative_path = '.env'"), (Rows{{stored_id}}));
      EXPECT_EQ(query("SELECT relative_path FROM env_files ORDER BY relative_path"),
                (Rows{{".env"}, {c.copy_path}}));
      continue;
    }
    EXPECT_EQ(*kept, (std::vector<KeptEnvFile>{{".env", c.kept_path}}));
    // The stored id is found under the new name: the original row was moved there, not duplicated.
    EXPECT_EQ(query("SELECT id FROM env_files WHERE relative_path = '" + c.kept_path + "'"),
              (Rows{{stored_id}}));
    EXPECT_EQ(values_of(c.kept_path), (std::map<std::string, std::string>{{"A", "1"}, {"B", "2"}}));
  }
}

TEST_F(ScanPersisterTest, FailuresStopBeforeTheScanEvent) {
  // Stores p1 under the root and records one scan event, the one counted at the end.
  persist({});
  struct Case {
    const char* project_id;
    std::size_t key_bytes;
    std::string display;
  };
  const Case cases[] = {
      // Another id for a stored root: the project upsert keeps "p1", the file then has no project.
      {"p-other", 32, "database error: FOREIGN KEY constraint failed"},
      {"p1", 16, "crypto error"},
  };
  for (const Case& c : cases) {
    const SecretBuffer key{std::string(c.key_bytes, 'k')};
    auto status = persist_scan(*db_, key, root_, c.project_id, {scanned(".env", "A=1\n")});
    ASSERT_FALSE(status.ok()) << c.project_id;
    EXPECT_EQ(status.error().display(), c.display);
  }
  // No transaction surrounds these calls, so nothing is rolled back here. That the count is still
  // 1 shows that the event is written only after the steps that failed.
  EXPECT_EQ(query("SELECT COUNT(*) FROM scan_events"), (Rows{{"1"}}));
}

TEST(ProjectNameForRoot, FinalComponentOrProject) {
  // A trailing slash does not hide the last component, and valid UTF-8 passes unchanged. The byte
  // 0xff cannot occur in UTF-8, so that name falls back to "Project".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/work/shop", "shop"}, {"/work/caf\xc3\xa9", "caf\xc3\xa9"}, {"/work/shop/", "shop"}, {"/", "Project"},
      {"", "Project"},        {"/work/bad\xff", "Project"},
  };
  for (const auto& [root, name] : cases) EXPECT_EQ(project_name_for_root(root), name) << root;
}

}  // namespace
}  // namespace keyloft
