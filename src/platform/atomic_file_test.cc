/*
 * Runs the atomic writers on real temporary folders and checks the target's content, its
 * permission bits and the names left beside it. The hook and the temporary file kind are
 * process-wide state: the hook lets a test inspect, fail or freeze a write once its temporary file
 * is complete but not yet in place, and the kind forces the named path even where unnamed files
 * work. State set by one test would leak into the next, so the fixture resets it in TearDown and
 * the one test without the fixture that sets it does so at its end.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace keyloft {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, just like an empty file, so absence has
// to be checked with fs::exists or folder_names.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Bypasses the writers under test. The stream is a temporary, so the file is flushed and closed
// when the statement ends; an existing file is truncated and keeps its permission bits.
void write_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Dot names are listed too, so a leftover temporary file shows up. Sorting is needed because
// directory iteration has no defined order.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Follows links, which lets it examine an unnamed file through its /proc path. The mask drops the
// file type: 0100640 becomes 0640.
mode_t permission_bits(const fs::path& path) {
  struct stat info;
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

class AtomicFileTest : public ::testing::Test {
 protected:
  // The default argument also puts the kind back to PreferUnnamed. This runs after a failed ASSERT
  // too, so a hook that captured a test's locals by reference does not outlive them.
  void TearDown() override { set_atomic_write_hook_for_testing({}); }
  TempDir dir_;
};

TEST_F(AtomicFileTest, ReplacesContentKeepsPermissionsAndLeavesNoTemporaryFile) {
  const fs::path target = dir_ / ".env";
  write_file(target, "OLD=1\n");
  // 0640 is neither the temporary file's 0600 nor the 0644 a umask of 022 would give, so finding
  // it afterwards points to bits taken from the target.
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);

  ASSERT_TRUE(replace_file_atomically(target.string(), "NEW=2\n").ok());

  EXPECT_EQ(read_file(target), "NEW=2\n");
  EXPECT_EQ(permission_bits(target), 0640u);
  EXPECT_EQ(folder_names(dir_.path()), std::vector<std::string>{".env"});
}

TEST_F(AtomicFileTest, CreatesAMissingFileAndWritesEmptyContent) {
  const fs::path target = dir_ / ".env.local";
  // With empty content the write loop never runs, yet the temporary file is still flushed and
  // renamed, so an empty file must appear.
  ASSERT_TRUE(replace_file_atomically(target.string(), "").ok());
  EXPECT_TRUE(fs::is_regular_file(target));
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(AtomicFileTest, AFailureBeforeTheRenameLeavesTheTargetAndRemovesTheTemporaryFile) {
  const fs::path target = dir_ / ".env";
  write_file(target, "KEEP=1\n");
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  for (TempFileKind kind : {TempFileKind::PreferUnnamed, TempFileKind::Named}) {
    SCOPED_TRACE(kind == TempFileKind::Named ? "named" : "unnamed");
    set_atomic_write_hook_for_testing(
        [&](const std::string& temp) -> Status {
          // Complete by now, and private although the target is world-readable.
          EXPECT_EQ(read_file(temp), "LOST=1\n");
          EXPECT_EQ(permission_bits(temp), 0600u);
          // The hook runs after the flush, so this error stands for a write that fails at the last
          // moment before the file takes its final bits and name.
          return AppError::io("No space left on device (os error 28)");
        },
        kind);

    Status status = replace_file_atomically(target.string(), "LOST=1\n");

    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().display(), "io error: No space left on device (os error 28)");
    EXPECT_EQ(read_file(target), "KEEP=1\n");
    // An unnamed file vanishes when its descriptor closes; a named one has to be unlinked by
    // discard(), which is what the second round checks.
    EXPECT_EQ(folder_names(dir_.path()), std::vector<std::string>{".env"});
  }
}

TEST_F(AtomicFileTest, NewFilesGetTheUsualBitsLessTheUmaskWhicheverTemporaryFileWasUsed) {
  // The umask belongs to the whole process, so the earlier value is kept and put back for later
  // tests.
  const mode_t saved = ::umask(022);
  int round = 0;
  for (mode_t mask : {022, 077}) {
    ::umask(mask);
    for (TempFileKind kind : {TempFileKind::PreferUnnamed, TempFileKind::Named}) {
      set_atomic_write_hook_for_testing({}, kind);
      const fs::path replaced = dir_ / (".env.r" + std::to_string(round));
      // The counter advances only here, so both files of a round share a number: .env.r0 with
      // .env.c0, up to .env.r3 with .env.c3.
      const fs::path created = dir_ / (".env.c" + std::to_string(round++));
      ASSERT_TRUE(replace_file_atomically(replaced.string(), "A=1\n").ok());
      ASSERT_TRUE(create_new_file(created.string(), "A=1\n").ok());
      // 0666 less 022 is 0644, and less 077 is 0600. The temporary file starts at 0600, so the
      // first mask shows that the bits are widened afterwards.
      EXPECT_EQ(permission_bits(replaced), 0666u & ~mask);
      EXPECT_EQ(permission_bits(created), 0666u & ~mask);
      EXPECT_EQ(read_file(created), "A=1\n");
    }
  }
  ::umask(saved);
  // Two masks, two kinds and two files a round make eight; a temporary file left behind would
  // raise the count.
  EXPECT_EQ(folder_names(dir_.path()).size(), 8u);
}

TEST_F(AtomicFileTest, AMissingFolderIsAnIoErrorWithoutThePath) {
  Status status = replace_file_atomically((dir_ / "gone" / ".env").string(), "A=1\n");
  ASSERT_FALSE(status.ok());
  // A missing target is acceptable, so the error comes from opening the temporary file in the
  // missing folder. ENOENT is not among the errors that lead to a retry with a named file.
  EXPECT_EQ(status.error().display(), "io error: No such file or directory (os error 2)");
}

TEST_F(AtomicFileTest, ALinkIsReplacedByTheFileAndItsTargetIsLeftAlone) {
  const fs::path outside = dir_ / "outside.txt";
  write_file(outside, "OUTSIDE\n");
  fs::create_directory(dir_ / "project");
  const fs::path link = dir_ / "project" / ".env";
  fs::create_symlink(outside, link);

  // The rename acts on the name .env itself, so the link disappears and the file it pointed to is
  // not written.
  ASSERT_TRUE(replace_file_atomically(link.string(), "A=1\n").ok());

  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(read_file(link), "A=1\n");
  EXPECT_EQ(read_file(outside), "OUTSIDE\n");
}

// A process killed once the content is in the temporary file must leave the
// target whole (the old content, or no file for a new one) and no copy of
// the content that anyone but the owner can read; with an unnamed temporary
// file, no copy at all.
TEST_F(AtomicFileTest, AKillDuringAWriteLeavesTheTargetWholeAndNoReadableCopy) {
  // The two contents differ in letter and in length (200,001 and 300,001 bytes), so a mixed or
  // cut-off file would match neither.
  const std::string old_content = std::string(200'000, 'o') + "\n";
  const std::string new_content = std::string(300'000, 'n') + "\n";
  struct Case {
    const char* name;
    bool create_new;
    TempFileKind kind;
  };
  for (const Case& c : {Case{"replace, unnamed", false, TempFileKind::PreferUnnamed},
                        Case{"replace, named", false, TempFileKind::Named},
                        Case{"create, unnamed", true, TempFileKind::PreferUnnamed},
                        Case{"create, named", true, TempFileKind::Named}}) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that a leftover from one kill is not counted in the next.
    TempDir folder;
    const fs::path target = folder / ".env";
    if (!c.create_new) {
      write_file(target, old_content);
      ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    }

    // The child writes one byte here once it is inside the hook, which tells the parent that the
    // content is complete and the kill can come.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      // Set after the fork, so only the child's copy of the hook changes and the parent's own
      // writes below are not held.
      set_atomic_write_hook_for_testing(
          [&](const std::string&) -> Status {
            const char mark = 'r';
            (void)::write(ready[1], &mark, 1);
            // Holds the write at this point until SIGKILL, which cannot be caught, so no
            // destructor or discard() runs in the child.
            for (;;) ::pause();
          },
          c.kind);
      if (c.create_new) {
        (void)create_new_file(target.string(), new_content);
      } else {
        (void)replace_file_atomically(target.string(), new_content);
      }
      ::_exit(3);  // never reached while the hook holds the child
    }
    ::close(ready[1]);
    char mark = 0;
    // Blocks until the child reaches the hook. The parent has closed its own write end, so a child
    // that exits early yields end of file and a failed assertion instead of a hang.
    ASSERT_EQ(::read(ready[0], &mark, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Death by signal shows that the child was still held in the hook; a writer that had returned
    // would have exited with 3.
    ASSERT_TRUE(WIFSIGNALED(status));

    std::vector<std::string> names = folder_names(folder.path());
    if (c.create_new) {
      EXPECT_FALSE(fs::exists(target));
    } else {
      EXPECT_EQ(read_file(target), old_content);
      ASSERT_FALSE(names.empty());
      // ".env" sorts before ".keyloft-write-", so the target is the first name and erasing it
      // leaves only what the killed write left.
      EXPECT_EQ(names.front(), ".env");
      names.erase(names.begin());
    }
    if (c.kind == TempFileKind::PreferUnnamed) {
      // The message is evaluated only when the check fails, and then the list has a first name.
      EXPECT_TRUE(names.empty()) << names.front();
    } else {
      // Where only a named temporary file can be had, what is left is one no
      // scan takes for an env file and only its owner can read.
      ASSERT_EQ(names.size(), 1u);
      // A search limited to position 0 is a starts-with test.
      EXPECT_EQ(names[0].rfind(kAtomicTempPrefix, 0), 0u) << names[0];
      EXPECT_TRUE(is_atomic_write_leftover(names[0])) << names[0];
      // The kill came before the step that sets the final bits, so the leftover still has the 0600
      // it was opened with, although a replaced target is 0644.
      EXPECT_EQ(permission_bits(folder / names[0]), 0600u);
    }

    // The next write is unaffected by the leftover.
    set_atomic_write_hook_for_testing({}, c.kind);
    if (c.create_new) {
      ASSERT_EQ(create_new_file(target.string(), new_content).value(), CreateNewOutcome::Created);
    } else {
      ASSERT_TRUE(replace_file_atomically(target.string(), new_content).ok());
      // The bits come from the old target, which survived the kill with its 0644.
      EXPECT_EQ(permission_bits(target), 0644u);
    }
    EXPECT_EQ(read_file(target), new_content);
  }
}

// Expects an empty folder, since the last check lists its names exactly. The caller selects the
// temporary file kind beforehand.
void check_create_new_refuses_anything_that_exists(const TempDir& dir_) {
  const fs::path fresh = dir_ / ".env.new";
  Result<CreateNewOutcome> created = create_new_file(fresh.string(), "A=1\n");
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(*created, CreateNewOutcome::Created);
  EXPECT_EQ(read_file(fresh), "A=1\n");

  Result<CreateNewOutcome> again = create_new_file(fresh.string(), "B=2\n");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, CreateNewOutcome::AlreadyExists);
  EXPECT_EQ(read_file(fresh), "A=1\n");

  const fs::path dangling = dir_ / ".env.link";
  // The link leads nowhere, so a check that followed it would find nothing and go on to create a
  // file. The writer examines the link itself.
  fs::create_symlink(dir_ / "nowhere", dangling);
  Result<CreateNewOutcome> through_link = create_new_file(dangling.string(), "C=3\n");
  ASSERT_TRUE(through_link.ok());
  EXPECT_EQ(*through_link, CreateNewOutcome::AlreadyExists);
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));

  Result<CreateNewOutcome> no_folder = create_new_file((dir_ / "gone" / ".env").string(), "");
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error().display(), "io error: No such file or directory (os error 2)");
  EXPECT_EQ(folder_names(dir_.path()), (std::vector<std::string>{".env.link", ".env.new"}));
}

TEST_F(AtomicFileTest, AReplacementWrittenInPiecesIsReadBackThenPutInPlaceOrLeavesNothing) {
  const fs::path target = dir_ / "program";
  write_file(target, "old\n");
  // 0751 has execute bits, which a new file made from 0666 can never have, so they must come from
  // the old program.
  ASSERT_EQ(::chmod(target.c_str(), 0751), 0);
  for (TempFileKind kind : {TempFileKind::PreferUnnamed, TempFileKind::Named}) {
    SCOPED_TRACE(kind == TempFileKind::Named ? "named" : "unnamed");
    set_atomic_write_hook_for_testing({}, kind);
    {
      // Dropped without a commit: nothing of it stays.
      Result<AtomicReplacement> dropped = AtomicReplacement::begin(target.string());
      ASSERT_TRUE(dropped.ok());
      ASSERT_TRUE(dropped->append("half").ok());
    }
    EXPECT_EQ(folder_names(dir_.path()), std::vector<std::string>{"program"});

    Result<AtomicReplacement> replacement = AtomicReplacement::begin(target.string());
    ASSERT_TRUE(replacement.ok());
    // 3 MiB is more than one read_back buffer of 1 MiB: with the 10 and 4 bytes around it the
    // content is 3,145,742 bytes, which takes at least four pieces.
    const std::string large(3u << 20, 'x');
    for (std::string_view piece :
         {std::string_view("#!/bin/sh\n"), std::string_view(large), std::string_view("end\n")}) {
      ASSERT_TRUE(replacement->append(piece).ok());
    }
    const std::string expected = "#!/bin/sh\n" + large + "end\n";
    EXPECT_EQ(replacement->size(), expected.size());
    std::string read;
    std::size_t pieces = 0;
    ASSERT_TRUE(replacement
                    ->read_back([&](std::string_view piece) {
                      read += piece;
                      ++pieces;
                    })
                    .ok());
    EXPECT_EQ(read, expected);
    EXPECT_GT(pieces, 1u) << "read back a bounded piece at a time";
    ASSERT_TRUE(replacement
                    ->with_whole_content([&](std::string_view whole) -> Status {
                      EXPECT_EQ(whole, expected);
                      return {};
                    })
                    .ok());
    // Appending and both ways of reading back touch only the temporary file; the target changes at
    // commit().
    EXPECT_EQ(read_file(target), "old\n");

    ASSERT_TRUE(replacement->commit().ok());
    EXPECT_EQ(read_file(target), expected);
    EXPECT_EQ(permission_bits(target), 0751u);
    EXPECT_EQ(folder_names(dir_.path()), std::vector<std::string>{"program"});
    // Once only.
    EXPECT_FALSE(replacement->commit().ok());
    // Restores the old content for the second kind. Truncating keeps the 0751 that the commit
    // carried over, so no new chmod is needed.
    write_file(target, "old\n");
  }
}

TEST_F(AtomicFileTest, CreateNewRefusesAnythingThatExists) {
  for (TempFileKind kind : {TempFileKind::PreferUnnamed, TempFileKind::Named}) {
    SCOPED_TRACE(kind == TempFileKind::Named ? "named" : "unnamed");
    set_atomic_write_hook_for_testing({}, kind);
    TempDir folder;
    check_create_new_refuses_anything_that_exists(folder);
  }
}

// A file whose last write was `age` ago (negative: in the future).
void write_aged_file(const fs::path& path, std::chrono::seconds age) {
  write_file(path, "LEFT=plain value\n");
  // Set after the write, which would otherwise stamp the file with the current time. Subtracting a
  // negative age gives a later time, so -1h lies an hour ahead.
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

TEST(AtomicWriteLeftover, IsExactlyTheWritersOwnName) {
  for (const char* name : {".keyloft-write-0123456789abcdef.tmp", ".keyloft-write-ffffffffffffffff.tmp"}) {
    EXPECT_TRUE(is_atomic_write_leftover(name)) << name;
  }
  for (const char* name : {
           ".keyloft-write-x.tmp",                  // the digits are not optional
           ".keyloft-write-0123456789abcde.tmp",    // fifteen digits
           ".keyloft-write-0123456789abcdef0.tmp",  // seventeen
           ".keyloft-write-0123456789ABCDEF.tmp",   // upper case is never written
           ".keyloft-write-0123456789abcdeg.tmp",   // not hexadecimal
           ".keyloft-write-0123456789abcdef.tmp~",  // an editor's backup of one
           ".keyloft-write-0123456789abcdef.TMP",
           ".keyloft-write-0123456789abcdef",
           "keyloft-write-0123456789abcdef.tmp",
           "x.keyloft-write-0123456789abcdef.tmp",
           "a/.keyloft-write-0123456789abcdef.tmp",  // a name, not a path
           ".env",
           "",
       }) {
    EXPECT_FALSE(is_atomic_write_leftover(name)) << name;
  }
  // Names the writer makes itself, named for want of unnamed files.
  set_atomic_write_hook_for_testing(
      [](const std::string& temp_path) -> Status {
        // The Named kind makes the hook receive a real path beside the target, so this ties the
        // recogniser to the names the writers generate.
        EXPECT_TRUE(is_atomic_write_leftover(fs::path(temp_path).filename().string())) << temp_path;
        return {};
      },
      TempFileKind::Named);
  TempDir dir;
  EXPECT_TRUE(replace_file_atomically((dir / ".env").string(), "A=1\n").ok());
  EXPECT_EQ(create_new_file((dir / ".env.local").string(), "B=2\n").value(), CreateNewOutcome::Created);
  // This test has no fixture to reset the hook and the kind for it.
  set_atomic_write_hook_for_testing({});
}

TEST_F(AtomicFileTest, RemovesOnlyTheWritersOwnOldRegularFilesInTheOneFolder) {
  using namespace std::chrono_literals;
  const fs::path web = dir_ / "web";
  fs::create_directories(web / "deeper");
  const std::string old_name = ".keyloft-write-00000000000000a1.tmp";
  const std::string other_old = ".keyloft-write-00000000000000a2.tmp";
  write_aged_file(web / old_name, 2min);
  write_aged_file(web / other_old, 90s);
  write_aged_file(web / ".keyloft-write-00000000000000b1.tmp", 5s);   // a write in progress
  write_aged_file(web / ".keyloft-write-00000000000000b2.tmp", -1h);  // dated in the future
  write_aged_file(web / ".keyloft-write-x.tmp", 2min);                // not the writer's name
  write_aged_file(web / "notes.tmp", 2min);
  write_aged_file(web / "deeper" / ".keyloft-write-00000000000000c1.tmp", 2min);  // not this folder
  // The name matches, but only regular files are removed, so a folder stays.
  fs::create_directory(web / ".keyloft-write-00000000000000d1.tmp");
  // A link of the name is left, and so is the old file it leads to.
  write_aged_file(dir_ / "outside.env", 2min);
  fs::create_symlink(dir_ / "outside.env", web / ".keyloft-write-00000000000000e1.tmp");
  const std::vector<std::string> kept_below = folder_names(web / "deeper");

  // The limit is 60 seconds: ages of 120 and 90 exceed it, while 5 and -3600 do not, so two files
  // go.
  EXPECT_EQ(remove_atomic_write_leftovers(dir_.path().string(), "web", 1min), 2u);
  std::vector<std::string> names = folder_names(web);
  EXPECT_EQ(names, (std::vector<std::string>{
                       ".keyloft-write-00000000000000b1.tmp", ".keyloft-write-00000000000000b2.tmp",
                       ".keyloft-write-00000000000000d1.tmp", ".keyloft-write-00000000000000e1.tmp",
                       ".keyloft-write-x.tmp", "deeper", "notes.tmp"}));
  EXPECT_EQ(folder_names(web / "deeper"), kept_below);
  EXPECT_TRUE(fs::exists(dir_ / "outside.env"));
}

TEST_F(AtomicFileTest, LeftoverRemovalEntersNoLinkAndNoPathOutOfTheRoot) {
  using namespace std::chrono_literals;
  const fs::path root = dir_ / "project";
  const fs::path outside = dir_ / "outside";
  const std::string leftover = ".keyloft-write-0123456789abcdef.tmp";
  fs::create_directories(root);
  fs::create_directories(outside / "inner");
  write_aged_file(outside / leftover, 2min);
  write_aged_file(outside / "inner" / leftover, 2min);
  fs::create_directory_symlink(outside, root / "linked");
  // The root itself may be reached through a link, as a scan takes it.
  fs::create_directory_symlink(root, dir_ / "root-link");
  write_aged_file(root / leftover, 2min);

  // The first two stop at the link, which is not followed. The next two contain ".." or ".",
  // "/outside" begins with an empty name and "linked/" ends with one, so all four are refused. The
  // last does not exist.
  for (const char* folder :
       {"linked", "linked/inner", "../outside", "./linked", "/outside", "linked/", "missing"}) {
    EXPECT_EQ(remove_atomic_write_leftovers(root.string(), folder, 1min), 0u) << folder;
  }
  EXPECT_TRUE(fs::exists(outside / leftover));
  EXPECT_TRUE(fs::exists(outside / "inner" / leftover));
  // An empty relative folder means the root itself, which is opened with links followed. The one
  // file removed is the root's own leftover, untouched by the refused calls above.
  EXPECT_EQ(remove_atomic_write_leftovers((dir_ / "root-link").string(), "", 1min), 1u);
  EXPECT_FALSE(fs::exists(root / leftover));
  // A root that cannot be opened counts as nothing removed, not as an error.
  EXPECT_EQ(remove_atomic_write_leftovers((dir_ / "no-such-root").string(), "", 1min), 0u);
}

}  // namespace
}  // namespace keyloft
