/*
 * Exercises the project scan on real folder trees, mostly by building a temporary tree, scanning
 * it and comparing relative paths, environments, hashes or error texts. The full scan serves as
 * the reference: the hash-only scan and the one-file read are compared with what it returns for
 * the same tree. Two kinds of failure need help to arise. A forked child gives up its privileges
 * so that permission bits bind even when the tests run as root, and a reader substituted for the
 * real one cuts a folder's listing short. Results are indexed by position, which relies on the
 * scan's byte order of paths.
 */
#include "modules/projects/scanner.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modules/workspace/crypto.h"
#include "platform/file_io.h"
#include "shared/ids_and_time.h"
#include "support/deep_folders.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

namespace keyloft {
namespace {

namespace fs = std::filesystem;

// Keeps the scan's order, so one comparison checks which files were found, how they were named and
// how they were sorted.
std::vector<std::pair<std::string, std::string>> paths_and_environments(
    const std::vector<ScannedEnvFile>& files) {
  std::vector<std::pair<std::string, std::string>> result;
  for (const ScannedEnvFile& file : files) result.emplace_back(file.relative_path, file.environment_name);
  return result;
}

TEST(ScanProjectFolder, FindsExactlyTheEnvFilesOutsideTheSkipList) {
  // The tree gets its own folder inside the temporary one, so that "outside" can lie beside the
  // root, where only a link leads to it.
  TempDir temp;
  // The root itself is named like a skipped folder and is scanned all the same.
  const fs::path root = temp.path() / "build";
  write_file(root / ".env", "A=1\n");
  // "node_modules/pkg" puts its file one level further down: skipping a name must cut off
  // everything below it, not just the files directly inside.
  for (const char* skipped : {".git", "dist", ".next", ".nuxt", "vendor", "build", "node_modules/pkg"}) {
    write_file(root / skipped / ".env", "SKIPPED=1\n");
  }
  // The skip list applies at every depth, so a "build" under apps/deep is left out like one
  // directly below the root.
  write_file(root / "apps/deep/build/.env.local", "SKIPPED=1\n");
  // Skipped names match by exact bytes, so "Build" and "Vendor" are walked. This needs a file
  // system that tells "Build" from "build"; otherwise this write would land in the skipped folder
  // made above.
  write_file(root / "Build/.env", "B=1\n");
  write_file(root / "Vendor/.env", "C=1\n");
  write_file(root / "apps/web/.env.local", "D=1\n");
  write_file(root / ".env.", "E=1\n");
  write_file(root / ".env.local.bak", "F=1\n");
  write_file(root / "sub/.env/.env.inner", "G=1\n");  // a folder named .env is walked into
  for (const char* not_env : {".envrc", "x.env", ".ENV", ".env-old", "env", "sample.env"}) {
    write_file(root / not_env, "H=1\n");
  }
  write_file(temp.path() / "outside/.env", "LINKED=1\n");
  // Following this link would add "linked/.env" to the result. The walk enters only entries whose
  // own kind is a folder, so the link is dropped before it is resolved.
  fs::create_directory_symlink(temp.path() / "outside", root / "linked");
  fs::create_symlink(root / ".env", root / ".env.link");
  fs::create_symlink(temp.path() / "missing", root / ".env.dangling");
  // Opening a pipe for reading normally waits for a writer, and none ever comes here. A scan that
  // opened it that way would hang rather than fail.
  ASSERT_EQ(::mkfifo((root / ".env.pipe").c_str(), 0600), 0);

  Result<std::vector<ScannedEnvFile>> scan = scan_project_folder(root);
  ASSERT_TRUE(scan.ok()) << scan.error().display();
  // Ascending byte order, not alphabetical: "." (0x2E) sorts before capitals, and capitals before
  // small letters, so "Vendor" precedes "apps". ".env." has nothing after its last dot and so gets
  // an empty environment name.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {".env", "default"},
      {".env.", ""},
      {".env.local.bak", "local.bak"},
      {"Build/.env", "default"},
      {"Vendor/.env", "default"},
      {"apps/web/.env.local", "local"},
      {"sub/.env/.env.inner", "inner"},
  };
  EXPECT_EQ(paths_and_environments(*scan), expected);
}

// One file read by its path is the file the whole scan gives, or nothing
// where the scan finds nothing.
TEST(ScanEnvFile, ReadsOneFileAsTheScanDoes) {
  TempDir temp;
  const fs::path root = temp.path() / "project";
  // The repeated key and the comment line give the parser more to report than a single plain
  // entry, so the comparison of entries and issues below has something to compare.
  write_file(root / ".env", "A=1\nA=2\n# note\n");
  write_file(root / "apps/web/.env.local", "D=1\n");
  write_file(root / "Build/.env", "B=1\n");
  write_file(root / "node_modules/pkg/.env", "SKIPPED=1\n");
  write_file(root / "apps/build/.env", "SKIPPED=1\n");
  write_file(root / ".envrc", "H=1\n");
  write_file(temp.path() / "outside/.env", "LINKED=1\n");
  fs::create_directory_symlink(temp.path() / "outside", root / "linked");
  fs::create_symlink(temp.path() / "outside/.env", root / ".env.link");
  fs::create_symlink(temp.path() / "missing", root / ".env.dangling");
  ASSERT_EQ(::mkfifo((root / ".env.pipe").c_str(), 0600), 0);
  write_file(root / ".env.huge", "");
  std::error_code error;
  // One byte over the limit is the smallest size passed over, because the check is "greater than"
  // and a file of exactly the limit is still read.
  fs::resize_file(root / ".env.huge", kMaxReadableFileBytes + 1, error);
  ASSERT_FALSE(error) << error.message();

  Result<std::vector<ScannedEnvFile>> scan = scan_project_folder(root);
  ASSERT_TRUE(scan.ok()) << scan.error().display();
  // The last five spellings are refused for their form. The system would resolve "./.env" or
  // "apps/web/../../.env" to a real file, but a scan never reports such a path. "/.env" fails at
  // once: its first "/" is at position 0, so the first name is empty.
  for (const char* path :
       {".env", "apps/web/.env.local", "Build/.env", "node_modules/pkg/.env", "apps/build/.env", ".envrc",
        "linked/.env", ".env.link", ".env.dangling", ".env.pipe", ".env.huge", ".env.missing", "gone/.env",
        "./.env", "apps//web/.env.local", "apps/web/../../.env", "/.env", ""}) {
    SCOPED_TRACE(path);
    // Stays null when the scan has no such path, which is then the expected answer of the one-file
    // read. The pointer refers into the scan's vector, which is not changed while it is in use.
    const ScannedEnvFile* scanned = nullptr;
    for (const ScannedEnvFile& file : *scan) {
      if (file.relative_path == path) scanned = &file;
    }
    Result<std::optional<ScannedEnvFile>> one = scan_env_file(root, path);
    // A path without a file is still a success that holds no value. An error here would mean that
    // absence was mistaken for failure.
    ASSERT_TRUE(one.ok()) << one.error().display();
    ASSERT_EQ(one->has_value(), scanned != nullptr);
    if (scanned == nullptr) continue;
    const ScannedEnvFile& file = **one;
    EXPECT_EQ(file.relative_path, scanned->relative_path);
    EXPECT_EQ(file.environment_name, scanned->environment_name);
    EXPECT_EQ(file.file_hash, scanned->file_hash);
    EXPECT_EQ(file.last_modified_at, scanned->last_modified_at);
    // Sizes are asserted before the loop, since a shorter list on the scan's side would be indexed
    // past its end.
    ASSERT_EQ(file.parsed.entries.size(), scanned->parsed.entries.size());
    for (std::size_t i = 0; i < file.parsed.entries.size(); ++i) {
      EXPECT_EQ(file.parsed.entries[i].key_name, scanned->parsed.entries[i].key_name);
      EXPECT_EQ(file.parsed.entries[i].value, scanned->parsed.entries[i].value);
      EXPECT_EQ(file.parsed.entries[i].line_number, scanned->parsed.entries[i].line_number);
    }
    ASSERT_EQ(file.parsed.issues.size(), scanned->parsed.issues.size());
    for (std::size_t i = 0; i < file.parsed.issues.size(); ++i) {
      EXPECT_EQ(file.parsed.issues[i].message, scanned->parsed.issues[i].message);
      EXPECT_EQ(file.parsed.issues[i].line_number, scanned->parsed.issues[i].line_number);
    }
  }
  // Guards the loop above against passing emptily: if both functions found nothing, every
  // comparison would agree. The three are ".env", "Build/.env" and "apps/web/.env.local".
  EXPECT_EQ(scan->size(), 3u);

  // Where the scan fails on a file, so does the read of that file.
  write_file(root / ".env.utf16", std::string("\xFF\xFE"
                                              "B\0=\0",
                                              6));
  // The bytes written above need their explicit length of 6, as a plain C string would end at the
  // first zero byte. The literal is split after \xFE because "B" is a hex digit and would
  // otherwise be taken into the escape.
  Result<std::optional<ScannedEnvFile>> not_text = scan_env_file(root, ".env.utf16");
  ASSERT_FALSE(not_text.ok());
  EXPECT_EQ(not_text.error().display(), "io error: stream did not contain valid UTF-8");
  // Here the root is itself a regular file, so the call fails on the root before the relative path
  // is looked up.
  EXPECT_EQ(scan_env_file(root / ".env", ".env").error().display(), "project path is not a folder");
}

TEST(ScanProjectFolder, ReadsHashParsesAndDatesEachFile) {
  TempDir temp;
  const std::string text = "API_KEY=abc\nAPI_KEY=def\n";
  write_file(temp.path() / "a/.env", text);
  write_file(temp.path() / ".env", "");
  // The first element sets the access time and the second the modification time, which is the one
  // the scan reports. The seconds stand for 2024-03-05 10:11:12 UTC, and the nanoseconds show that
  // all nine digits are kept, closing zeros included.
  const timespec times[2] = {{1709633472, 123456700}, {1709633472, 123456700}};
  // Has to follow the write, which would otherwise set the modification time to the present.
  ASSERT_EQ(::utimensat(AT_FDCWD, (temp.path() / "a/.env").c_str(), times, 0), 0);

  Result<std::vector<ScannedEnvFile>> scan = scan_project_folder(temp.path());
  ASSERT_TRUE(scan.ok()) << scan.error().display();
  ASSERT_EQ(scan->size(), 2u);
  // Index 1 is "a/.env", because "." sorts before "a".
  const ScannedEnvFile& file = (*scan)[1];
  EXPECT_EQ((*scan)[0].relative_path, ".env");
  EXPECT_EQ(file.relative_path, "a/.env");
  EXPECT_EQ(file.file_hash, hash_content(text));
  EXPECT_EQ(file.last_modified_at, "2024-03-05T10:11:12.123456700+00:00");
  // Both lines with the repeated key remain as entries, and the repetition is reported as one
  // issue.
  EXPECT_EQ(file.parsed.entries.size(), 2u);
  EXPECT_EQ(file.parsed.issues.size(), 1u);

  Result<std::vector<ScannedEnvFile>> again = scan_project_folder(temp.path());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(paths_and_environments(*again), paths_and_environments(*scan));
  EXPECT_EQ((*again)[1].file_hash, file.file_hash);
  EXPECT_EQ((*again)[1].last_modified_at, file.last_modified_at);

  // Hashes only: the same files and hashes, nothing parsed.
  Result<std::vector<ScannedEnvFile>> hashed = scan_project_file_hashes(temp.path());
  ASSERT_TRUE(hashed.ok());
  EXPECT_EQ(paths_and_environments(*hashed), paths_and_environments(*scan));
  EXPECT_EQ((*hashed)[1].file_hash, file.file_hash);
  for (const ScannedEnvFile& only_hashed : *hashed) {
    EXPECT_TRUE(only_hashed.parsed.entries.empty() && only_hashed.parsed.issues.empty());
  }
}

TEST(ScanProjectFolder, KeepsABackslashInANameAsAnOrdinaryCharacter) {
  TempDir temp;
  // The doubled backslash is one character in a single folder name. Treating it as a separator
  // would give "apps/web/.env.local", a path that does not exist on disk.
  write_file(temp.path() / "apps\\web/.env.local", "A=1\n");
  Result<std::vector<ScannedEnvFile>> scan = scan_project_folder(temp.path());
  ASSERT_TRUE(scan.ok());
  ASSERT_EQ(scan->size(), 1u);
  EXPECT_EQ((*scan)[0].relative_path, "apps\\web/.env.local");
}

TEST(ScanProjectFolder, ReplacesNameBytesThatAreNotUtf8) {
  TempDir temp;
  // 0xE9 opens a three-byte sequence in UTF-8, but "/" follows, so the byte is invalid by itself.
  // It becomes U+FFFD, the three bytes EF BF BD expected below. Only the reported path changes;
  // the file is still opened by its raw name.
  write_file(temp.path() / "caf\xE9/.env", "A=1\n");
  Result<std::vector<ScannedEnvFile>> scan = scan_project_folder(temp.path());
  ASSERT_TRUE(scan.ok());
  ASSERT_EQ(scan->size(), 1u);
  EXPECT_EQ((*scan)[0].relative_path, "caf\xEF\xBF\xBD/.env");
}

TEST(ScanProjectFolder, FindsFilesBelowVeryDeepFolders) {
  TempDir temp;
  fs::path deep = temp.path();
  for (int i = 0; i < 100; ++i) deep /= "d";
  write_file(deep / ".env", "A=1\n");
  write_file(temp.path() / "d/d/.env", "B=1\n");
  Result<std::vector<ScannedEnvFile>> scan = scan_project_folder(temp.path());
  ASSERT_TRUE(scan.ok()) << scan.error().display();
  ASSERT_EQ(scan->size(), 2u);
  // A hundred times "d/" is 200 bytes and ".env" adds 4, giving 204. The deep file comes second
  // because after "d/d/" the other path continues with ".", which sorts before "d".
  EXPECT_EQ((*scan)[1].relative_path.size(), 100u * 2 + 4);
}

TEST(ScanProjectFolder, WalksAChainOfFoldersLongerThanThePathLimit) {
  TempDir temp;
  DeepFolderChain chain(temp.path());
  // Past the folders that stay open, and at the very bottom.
  ASSERT_TRUE(chain.write(100, ".env.mid", "MID=1\n"));
  ASSERT_TRUE(chain.write(DeepFolderChain::kLevels, ".env", "BOTTOM=1\n"));
  Result<std::vector<ScannedEnvFile>> scan = scan_project_folder(temp.path());
  ASSERT_TRUE(scan.ok()) << scan.error().display();
  ASSERT_EQ(scan->size(), 2u);
  // Each level adds 61 bytes, a folder name and its slash, and ".env.mid" adds 8, so even this
  // path has 6108 bytes. That is more than Linux accepts in one path, so the file can only be
  // reached by opening folders relative to one another.
  EXPECT_EQ((*scan)[0].relative_path.size(), 100u * 61 + 8);
  EXPECT_EQ((*scan)[0].parsed.entries.at(0).key_name, "MID");
  EXPECT_EQ((*scan)[1].relative_path.size(), DeepFolderChain::kLevels * 61u + 4);
  EXPECT_EQ((*scan)[1].parsed.entries.at(0).key_name, "BOTTOM");
}

TEST(ScanProjectFolder, EmptyFolderAndLinkedRootAreScanned) {
  TempDir temp;
  fs::create_directory(temp.path() / "empty");
  Result<std::vector<ScannedEnvFile>> empty = scan_project_folder(temp.path() / "empty");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  write_file(temp.path() / "real/.env", "A=1\n");
  fs::create_directory_symlink(temp.path() / "real", temp.path() / "link");
  // Links are refused only below the root. A root that is a link is followed, and the file in
  // "real" is found through it.
  Result<std::vector<ScannedEnvFile>> linked = scan_project_folder(temp.path() / "link");
  ASSERT_TRUE(linked.ok());
  EXPECT_EQ(linked->size(), 1u);
}

TEST(ScanProjectFolder, FailsWhenTheRootIsNoFolder) {
  TempDir temp;
  write_file(temp.path() / "file", "x");
  // An empty path is no folder either. All three stop at the check made before the walk begins, so
  // they share one message instead of each giving a system error.
  for (const fs::path& root : {temp.path() / "file", temp.path() / "missing", fs::path()}) {
    Result<std::vector<ScannedEnvFile>> scan = scan_project_folder(root);
    ASSERT_FALSE(scan.ok()) << root;
    EXPECT_EQ(scan.error(), AppError::message("project path is not a folder"));
  }
}

TEST(ScanProjectFolder, PassesOverFilesLargerThanTheReadLimit) {
  TempDir temp;
  write_file(temp.path() / ".env", "A=1\n");
  // Sparse: the size costs no disk, only the memory a whole read would take.
  for (const auto& [name, size] : std::vector<std::pair<std::string, std::uintmax_t>>{
           {".env.limit", kMaxReadableFileBytes + 1}, {"deep/.env.huge", std::uintmax_t{64} << 30}}) {
    // The file has to exist first, since resize_file changes a file's size but does not create
    // one.
    write_file(temp.path() / name, "");
    std::error_code error;
    fs::resize_file(temp.path() / name, size, error);
    if (error) GTEST_SKIP() << "no sparse file of this size here: " << error.message();
  }
  Result<std::vector<ScannedEnvFile>> scan = scan_project_folder(temp.path());
  ASSERT_TRUE(scan.ok()) << scan.error().display();
  ASSERT_EQ(scan->size(), 1u);
  EXPECT_EQ((*scan)[0].relative_path, ".env");
}

TEST(ScanProjectFolder, OneFileThatIsNotUtf8FailsTheWholeScan) {
  TempDir temp;
  write_file(temp.path() / ".env", "A=1\n");
  // "B=1" as UTF-16 with a byte-order mark.
  write_file(temp.path() / "x/.env.local", std::string("\xFF\xFE"
                                                       "B\0=\0"
                                                       "1\0",
                                                       8));
  Result<std::vector<ScannedEnvFile>> scan = scan_project_folder(temp.path());
  // The readable ".env" beside it is not returned: the first failure ends the walk, and no partial
  // list comes back.
  ASSERT_FALSE(scan.ok());
  EXPECT_EQ(scan.error().display(), "io error: stream did not contain valid UTF-8");

  // A skipped folder is never read, whatever it holds.
  fs::rename(temp.path() / "x", temp.path() / "node_modules");
  // The same undecodable bytes now lie below a skipped name, so success shows that they were not
  // read.
  EXPECT_TRUE(scan_project_folder(temp.path()).ok());
}

// The display text of scanning `root` as an unprivileged user (permissions
// do not bind the superuser), or "ok".
std::string scan_without_privileges(const fs::path& root) {
  // The scan runs in a child because dropping root cannot be undone, and the test process still
  // needs its rights for later steps. The pipe carries the child's result text back.
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // This text and "pipe failed" match none of the expected results, so a broken setup fails the
    // test instead of passing for a scan result.
    std::string text = "could not drop privileges";
    // The group has to change first, because a process that has given up root may no longer change
    // its group. A run that is not root scans with the rights it already has.
    if (::getuid() != 0 || (::setgid(65534) == 0 && ::setuid(65534) == 0)) {
      Result<std::vector<ScannedEnvFile>> scan = scan_project_folder(root);
      // The diagnostic text names the kind of error, as in Message(...) or Io(...), so the callers
      // can check the kind along with the wording.
      text = scan.ok() ? "ok" : scan.error().diagnostic();
    }
    // The child leaves through _exit, so it never returns into the test framework and does not run
    // the destructor of the temporary folder it shares with its parent.
    if (::write(fds[1], text.data(), text.size()) < 0) ::_exit(1);
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent's write end is closed by now. Were it still open, the loop below would never see
  // the end of the data. Reading finishes before the wait, so a child blocked on a full pipe
  // cannot hold up both sides.
  std::string text;
  char buffer[512];
  ssize_t got;
  while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(got));
  ::close(fds[0]);
  int status;
  ::waitpid(pid, &status, 0);
  return text;
}

TEST(ScanProjectFolder, UnreadableEntriesFailWithTheirTexts) {
  TempDir temp;
  // The root is then opened to all users, because the child may be running as a different user
  // from the one who created it.
  const fs::path root = temp.path();
  ::chmod(root.c_str(), 0755);
  write_file(root / "locked/.env", "A=1\n");
  write_file(root / "node_modules/locked/.env", "A=1\n");
  write_file(root / "secret.txt", "not an env file");
  // Neither a skipped folder nor a file of another name is ever opened.
  ::chmod((root / "node_modules/locked").c_str(), 0);
  ::chmod((root / "secret.txt").c_str(), 0);
  EXPECT_EQ(scan_without_privileges(root), "ok");

  ::chmod((root / "locked").c_str(), 0);
  // Opening the folder fails during the walk, which puts the full path into its message.
  EXPECT_EQ(scan_without_privileges(root), "Message(\"IO error for operation on " +
                                               (root / "locked").string() +
                                               ": Permission denied (os error 13)\")");

  ::chmod((root / "locked").c_str(), 0755);
  ::chmod((root / "locked/.env").c_str(), 0);
  // Now the folder opens but the file does not. Failures of a file itself come back as plain Io
  // errors, without a path.
  EXPECT_EQ(scan_without_privileges(root), "Io(\"Permission denied (os error 13)\")");

  ::chmod((root / "node_modules/locked").c_str(), 0755);
}

// Lists every folder in full, but the folder named `failing` only up to its
// first name, and then fails with EIO as a disk that goes bad part-way would.
class FailingFolderReader : public FolderReader {
 public:
  explicit FailingFolderReader(fs::path failing) : failing_(std::move(failing)) {}
  int read(int fd, FolderListing& listing) override {
    // The real listing is read first and shortened afterwards, so the name that remains is a real
    // entry the walk can visit.
    const int error = FolderReader::read(fd, listing);
    // On Linux this link gives the path of the folder behind the descriptor, with links resolved.
    // The path handed to the constructor must therefore be canonical, or it never matches and no
    // failure is produced. A genuine read error is passed on unchanged.
    if (error != 0 || fs::read_symlink("/proc/self/fd/" + std::to_string(fd)) != failing_) return error;
    if (listing.entries.size() > 1) listing.entries.erase(listing.entries.begin() + 1, listing.entries.end());
    // The error is returned along with a listing that still holds an entry. The walk has to handle
    // that entry before it reports the failure.
    return EIO;
  }

 private:
  fs::path failing_;
};

TEST(ScanProjectFolder, AListingThatFailsPartWayFailsTheScanAfterWhatWasRead) {
  TempDir temp;
  // Made canonical to match the resolved paths that FailingFolderReader compares.
  const fs::path root = fs::canonical(temp.path());
  write_file(root / ".env", "A=1\n");
  write_file(root / "web/.env", "B=2\n");
  write_file(root / "web/.env.local", "C=3\n");

  FailingFolderReader reader(root / "web");
  const Result<std::vector<ScannedEnvFile>> scan = scan_project_folder(root, reader);
  ASSERT_FALSE(scan.ok());
  EXPECT_EQ(scan.error().diagnostic(), "Message(\"IO error for operation on " + (root / "web").string() +
                                           ": Input/output error (os error 5)\")");

  // For the root the relative path is empty, and the message must show the root alone, without a
  // slash at its end.
  FailingFolderReader failing_root(root);
  EXPECT_EQ(scan_project_folder(root, failing_root).error().diagnostic(),
            "Message(\"IO error for operation on " + root.string() + ": Input/output error (os error 5)\")");
}

TEST(EnvFileName, FollowsTheNameRule) {
  for (const char* name : {".env", ".env.", ".env.local", ".env.example", ".env.production.local"}) {
    EXPECT_TRUE(is_env_file_name(name)) << name;
  }
  // ".envrc" and ".env-old" share the first four characters, but only a dot may follow them. The
  // last two have the form of the atomic writer's temporary names.
  for (const char* name : {".envrc", ".env-old", "env", "x.env", ".ENV", ".Env.local", "", ".en",
                           ".keyloft-write-0123456789abcdef.tmp", ".keyloft-write-x.tmp"}) {
    EXPECT_FALSE(is_env_file_name(name)) << name;
  }
}

// A write killed before its rename leaves the writer's temporary file, with
// the env file's whole content, beside it; a scan must not take it for
// another env file, whatever its age.
TEST(ScanProjectFolder, TakesNoLeftoverOfTheWriterForAnEnvFile) {
  TempDir temp;
  const fs::path root = fs::canonical(temp.path());
  write_file(root / ".env", "A=1\n");
  write_file(root / ".keyloft-write-0123456789abcdef.tmp", "A=1\n");
  // "web" holds nothing but leftovers, one of them five minutes old, so the folder must add no
  // file to the result.
  write_file_aged(root / "web/.keyloft-write-00000000000000ff.tmp", "B=2\n", std::chrono::minutes(5));
  write_file(root / "web/.keyloft-write-x.tmp", "C=3\n");

  Result<std::vector<ScannedEnvFile>> scan = scan_project_folder(root);
  ASSERT_TRUE(scan.ok()) << scan.error().display();
  EXPECT_EQ(paths_and_environments(*scan),
            (std::vector<std::pair<std::string, std::string>>{{".env", environment_name_for_path(".env")}}));
}

}  // namespace
}  // namespace keyloft
