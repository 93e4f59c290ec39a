/*
 * Checks the .gitignore matcher, the git-tracking check and the stored findings against real
 * inputs. The matcher is driven from a table of text and path pairs. The scan tests write files
 * into a temporary folder, in part with a repository made by running git through the shell, and
 * compare the findings as flat strings so that order counts too. The environment tests change this
 * process's variables, which each later check copies when it starts git. The last test fills a
 * workspace database and follows its rows from the query to the JSON text.
 */
#include "modules/projects/git_safety.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "modules/database/schema.h"
#include "shared/json/json_record_writer.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

namespace keyloft {
namespace {

namespace fs = std::filesystem;

// Runs a fixture command through the shell, failing the test when it fails.
void shell(const std::string& command) {
  // A failed ASSERT leaves this helper alone, not the test that called it, so the caller's next
  // lines still run after the failure is recorded.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Single quotes keep spaces and `$` from the shell, but a path that itself holds a single quote
// would end the quoting early.
std::string sh_quote(const fs::path& path) {
  return "'" + path.string() + "'";
}

// Fills in the path alone, because check_git_safety reads nothing else from a scanned file.
std::vector<ScannedEnvFile> scan_of(const std::vector<std::string>& paths) {
  std::vector<ScannedEnvFile> scan;
  for (const std::string& path : paths) scan.push_back(ScannedEnvFile{path, {}, {}, {}, {}});
  return scan;
}

// Puts every field of a finding on one line, such as "tracked error a/.env | a/.env appears to be
// tracked by git", so that one comparison covers fields, count and order.
std::vector<std::string> describe(const std::vector<PendingGitFinding>& findings) {
  std::vector<std::string> lines;
  for (const PendingGitFinding& f : findings) {
    lines.push_back(f.finding_type + " " + f.severity + " " + f.relative_path + " | " + f.message);
  }
  return lines;
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // Keeps the name as a bare pointer, so it must outlive the object; string literals do.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned. An
    // empty optional means the variable was unset, which differs from set to an empty string.
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // Restores the exact earlier state, so a changed PATH does not reach later shell commands or
  // tests.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(GitignoreRules, NarrowMatcher) {
  struct Case {
    const char* gitignore;
    const char* path;
    bool covered;
  };
  const Case cases[] = {
      {"", ".env", false},
      {".env", ".env", true},
      {".env", "apps/web/.env", true},  // by name
      {"apps/web/.env", "apps/web/.env", true},
      {"apps/web/.env", ".env", false},
      {"apps/web/.env", "x/apps/web/.env", false},
      {"/.env", ".env", false},
      {".env*", ".env.example", true},
      {".env*", "apps/.env.local", true},
      {"apps/*", "apps/.env", true},  // the path begins with the rest
      {"*.local", ".env.local", true},
      {"*.local", "apps/.env.local", true},
      {"*.local", ".env.local.bak", false},
      {"*", "a/b/.env", true},
      {"**", ".env", true},
      {"**/.env", "apps/.env", true},
      {"**/.env", ".env", false},
      {"config/", "config/.env", false},
      {"config/*", "config/.env", true},
      {".env.*.local", ".env.dev.local", false},  // no inner '*'
      {".env?", ".env1", false},
      {".env\n!.env", ".env", true},  // negations un-ignore nothing
      {".env*\n!.env.example", ".env.example", true},
      {"!.env", ".env", false},
      {"# .env\n\n", ".env", false},
      {"  .env  \r\n", ".env", true},
      {"\t.env.local\t", ".env.local", true},
      {"\r\n\r\n.env\r\n", ".env", true},
      {".ENV", ".env", false},
      {"\xEF\xBB\xBF.env\n", ".env", false},  // a byte-order mark is part of the line
      {"\xEF\xBB\xBF.env\n.env.local\n", ".env.local", true},
      {"node_modules\n.env.local\n", ".env.local", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GitignoreRules(c.gitignore).covers(c.path), c.covered)
        << testing::PrintToString(std::string(c.gitignore)) << " vs " << c.path;
  }
}

TEST(CheckGitSafety, WithoutGitignoreOrGitEveryFileIsNotIgnored) {
  TempDir temp;
  const std::vector<std::string> expected = {
      "not_ignored warning .env | .env is not covered by .gitignore",
      "not_ignored warning a/.env.example | a/.env.example is not covered by .gitignore"};
  EXPECT_EQ(describe(check_git_safety(temp.path().string(), scan_of({".env", "a/.env.example"}))), expected);

  // A .gitignore saved as UTF-16 counts as empty.
  write_file(temp.path() / ".gitignore", std::string("\xFF\xFE.\0e\0n\0v\0*\0", 12));
  // The explicit length of 12 keeps the NUL bytes in the text. The byte 0xFF cannot occur in
  // UTF-8, so the read fails and no rule is loaded.
  EXPECT_EQ(describe(check_git_safety(temp.path().string(), scan_of({".env", "a/.env.example"}))), expected);

  // ".env" equals the first file's name but not ".env.example", so just the second finding
  // remains.
  write_file(temp.path() / ".gitignore", ".env\n");
  EXPECT_EQ(describe(check_git_safety(temp.path().string(), scan_of({".env", "a/.env.example"}))),
            std::vector<std::string>{expected[1]});
  EXPECT_TRUE(check_git_safety(temp.path().string(), {}).empty());
}

class GitRepository : public testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path() / "project";
    fs::create_directories(root_);
    // The name and address are set in the repository itself, so that commits work on a machine
    // with no global git identity.
    shell("git -C " + sh_quote(root_) + " init -q && git -C " + sh_quote(root_) +
          " config user.name Tester && git -C " + sh_quote(root_) +
          " config user.email tester@example.invalid");
  }
  // Needs `-f` because the tests commit files that their own .gitignore lists, such as a/.env.
  void commit(const std::vector<std::string>& paths) {
    std::string command = "cd " + sh_quote(root_) + " && git add -f --";
    for (const std::string& path : paths) command += " '" + path + "'";
    shell(command + " && git commit -q -m fixture");
  }

  TempDir temp_;
  fs::path root_;
};

TEST_F(GitRepository, ReportsTrackedFilesTakingPathsLiterally) {
  write_file(root_ / ".gitignore", ".env\n");
  write_file(root_ / ".env", "A=1\n");
  write_file(root_ / ".env.example", "A=\n");
  write_file(root_ / "a/.env", "A=1\n");
  write_file(root_ / "[ab]/.env", "A=1\n");  // as a pattern it would match the tracked a/.env
  commit({".gitignore", ".env.example", "a/.env"});

  // ".env" is covered and never committed, so it gives nothing. "a/.env" is covered by its name
  // yet tracked, which shows that the two checks are independent. ".env.example" fails both and
  // gives the warning before the error.
  const std::vector<std::string> expected = {
      "not_ignored warning .env.example | .env.example is not covered by .gitignore",
      "tracked error .env.example | .env.example appears to be tracked by git",
      "tracked error a/.env | a/.env appears to be tracked by git",
  };
  EXPECT_EQ(
      describe(check_git_safety(root_.string(), scan_of({".env", ".env.example", "[ab]/.env", "a/.env"}))),
      expected);
  EXPECT_TRUE(is_tracked_by_git(root_.string(), "a/.env"));
  EXPECT_FALSE(is_tracked_by_git(root_.string(), "[ab]/.env"));
  EXPECT_FALSE(is_tracked_by_git(root_.string(), "missing/.env"));

  // A root inside a larger repository but without a .git entry of its own never runs git.
  EXPECT_EQ(describe(check_git_safety((root_ / "a").string(), scan_of({".env"}))),
            std::vector<std::string>{"not_ignored warning .env | .env is not covered by .gitignore"});
}

TEST_F(GitRepository, RepositorySettingsCannotStartAProgram) {
  write_file(root_ / ".env", "A=1\n");
  commit({".env"});
  const fs::path marker = temp_.path() / "fsmonitor-ran";
  shell("git -C " + sh_quote(root_) + " config core.fsmonitor " + sh_quote("touch " + sh_quote(marker)));

  // The fixture is live: a plain run of the same command starts the monitor.
  shell("cd " + sh_quote(root_) + " && git ls-files --error-unmatch -- .env >/dev/null 2>&1; true");
  // The command above ends in `true`, so the marker decides here, not git's exit code. Without
  // this check the later "not exists" checks could pass for no reason.
  ASSERT_TRUE(fs::exists(marker)) << "fixture does not reach the file-system monitor";
  fs::remove(marker);

  const std::vector<std::string> expected = {"not_ignored warning .env | .env is not covered by .gitignore",
                                             "tracked error .env | .env appears to be tracked by git"};
  EXPECT_EQ(describe(check_git_safety(root_.string(), scan_of({".env"}))), expected);
  EXPECT_FALSE(fs::exists(marker));

  // Our own command-line configuration cannot turn it back on either.
  ScopedEnv parameters("GIT_CONFIG_PARAMETERS", "'core.fsmonitor'='touch " + marker.string() + "'");
  // Each call builds a new environment copy, so this one sees the variable set just above and must
  // drop it.
  EXPECT_TRUE(is_tracked_by_git(root_.string(), ".env"));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(GitRepository, GitIsNeverTakenFromTheProjectFolder) {
  write_file(root_ / ".env", "A=1\n");
  const fs::path marker = temp_.path() / "project-git-ran";
  write_file(root_ / "git", "#!/bin/sh\ntouch '" + marker.string() + "'\nexit 0\n");
  fs::permissions(root_ / "git", fs::perms::owner_all);

  {
    // Relative entries would be searched after the change into the project folder.
    ScopedEnv path("PATH", ".::bin");
    // An empty PATH entry, as between the two colons, means the current folder, just as "." does.
    EXPECT_FALSE(is_tracked_by_git(root_.string(), ".env"));
  }
  {
    // No git on the search path at all: not tracked, no error.
    ScopedEnv path("PATH", (temp_.path() / "empty").string());
    // The .git entry is there, so the git check is attempted, but with no program found it answers
    // false and the .gitignore warning is still given.
    EXPECT_EQ(describe(check_git_safety(root_.string(), scan_of({".env"}))),
              std::vector<std::string>{"not_ignored warning .env | .env is not covered by .gitignore"});
  }
  EXPECT_FALSE(fs::exists(marker));
}

TEST(GitFindings, ListedWarningsFirstAndWrittenAsCompactJson) {
  TempDir temp;
  Result<std::unique_ptr<Connection>> opened = open_workspace_database(temp.path() / "keyloft.sqlite3");
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  Connection& db = **opened;
  // The error row goes in first, so the order expected below has to come from the query and not
  // from insertion.
  ASSERT_TRUE(
      db.execute_batch(
            "INSERT INTO projects (id, name, root_path, created_at, imported_at) "
            "VALUES ('p1', 'one', '/one', 't', 't'), ('p2', 'two', '/two', 't', 't');"
            "INSERT INTO env_files (id, project_id, relative_path, environment_name, file_hash, "
            "exists_on_disk, created_at, updated_at) VALUES ('f1', 'p1', '.env', 'default', '', 1, 't', 't');"
            "INSERT INTO git_findings (id, project_id, env_file_id, severity, finding_type, message, "
            "created_at) VALUES "
            "('g1', 'p1', 'f1', 'error', 'tracked', '.env appears to be tracked by git', 't'),"
            "('g2', 'p1', 'f1', 'warning', 'not_ignored', '\"quoted\"\\path is not covered', 't');")
          .ok());

  Result<std::vector<GitFinding>> listed = list_git_findings(db, "p1");
  ASSERT_TRUE(listed.ok()) << listed.error().display();
  ASSERT_EQ(listed->size(), 2u);
  // "warning" sorts after "error" as bytes, so descending order puts it first.
  EXPECT_EQ((*listed)[0].id, "g2");
  EXPECT_EQ((*listed)[1],
            (GitFinding{"g1", "p1", "f1", "error", "tracked", ".env appears to be tracked by git"}));

  // Written as a member, as the project detail holds it.
  JsonWriter writer;
  writer.begin_object();
  writer.key("git");
  write_json_as(writer, *listed);
  writer.end_object();
  // The stored message holds two quotes and one backslash, and each gains a backslash in the JSON.
  EXPECT_EQ(writer.take_text().value(),
            "{\"git\":[{\"id\":\"g2\",\"project_id\":\"p1\",\"env_file_id\":\"f1\",\"severity\":\"warning\","
            "\"finding_type\":\"not_ignored\",\"message\":\"\\\"quoted\\\"\\\\path is not covered\"},"
            "{\"id\":\"g1\",\"project_id\":\"p1\",\"env_file_id\":\"f1\",\"severity\":\"error\","
            "\"finding_type\":\"tracked\",\"message\":\".env appears to be tracked by git\"}]}");

  Result<std::vector<GitFinding>> none = list_git_findings(db, "p2");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // The same writer is used again: the result is "[]" alone, so take_text left nothing of the
  // first document behind.
  write_json_as(writer, *none);
  EXPECT_EQ(writer.take_text().value(), "[]");

  // With the table gone, SQLite refuses the statement when it is prepared, and the listing passes
  // that error on instead of an empty list.
  ASSERT_TRUE(db.execute("DROP TABLE git_findings").ok());
  Result<std::vector<GitFinding>> failed = list_git_findings(db, "p1");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(), "database error: no such table: git_findings");
}

}  // namespace
}  // namespace keyloft
