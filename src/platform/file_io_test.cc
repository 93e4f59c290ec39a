/*
 * Checks whole-file reads against real files made in the system's temporary folder. Each test
 * works in a folder of its own, whose name ends in the process id so that two runs at once do not
 * meet, and removes it as its last step. The first test goes through kinds of path and content,
 * the second through sizes around the limit.
 */
#include "platform/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace keyloft {
namespace {

namespace fs = std::filesystem;

TEST(ReadFile, ReadsRegularFilesOnly) {
  const fs::path dir = fs::temp_directory_path() / ("keyloft-file-io-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string big(100'000, 'x');
  std::ofstream(dir / "big", std::ios::binary) << big;
  // The length is given because the text holds a NUL: without it the string would end after "A"
  // with 3 bytes, not 4. The byte FF never occurs in UTF-8, so the bytes read back whole while the
  // text read fails.
  std::ofstream(dir / "utf16", std::ios::binary) << std::string(
      "\xFF\xFE"
      "A\0",
      4);
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

  Result<std::string> read = read_file_utf8((dir / "big").string());
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, big);
  EXPECT_EQ(read_file_bytes((dir / "utf16").string()).value().size(), 4u);
  EXPECT_EQ(read_file_utf8((dir / "utf16").string()).error().display(),
            "io error: stream did not contain valid UTF-8");
  EXPECT_EQ(read_file_bytes((dir / "missing").string()).error(),
            AppError::io("No such file or directory (os error 2)"));
  EXPECT_EQ(read_file_bytes(dir.string()).error(), AppError::io("Is a directory (os error 21)"));
  // A pipe without a writer would block a plain read for ever.
  EXPECT_EQ(read_file_bytes((dir / "pipe").string()).error(), AppError::io("Invalid argument (os error 22)"));
  // The system would open "big" and read it as if it were the path given.
  EXPECT_EQ(read_file_bytes((dir / "big").string() + std::string("\0.evil", 6)).error(),
            AppError::io("Invalid argument (os error 22)"));
  fs::remove_all(dir);
}

// Sparse files: their size costs no disk, only the memory of reading them.
TEST(ReadFile, ReadsUpToTheLimitAndRefusesAnythingLarger) {
  const fs::path dir = fs::temp_directory_path() / ("keyloft-file-limit-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Case {
    std::uintmax_t size;
    bool read;
  };
  // The first two sizes are 16,777,216 bytes, just allowed, and one byte more. The third is 64
  // GiB; its cast comes before the shift because 64 << 30 does not fit an int.
  for (const Case& c : {Case{kMaxReadableFileBytes, true}, Case{kMaxReadableFileBytes + 1, false},
                        Case{std::uintmax_t{64} << 30, false}}) {
    SCOPED_TRACE(c.size);
    const fs::path file = dir / "sparse";
    // Creates the file, or empties the one of the case before, since resize_file only works on a
    // file that exists.
    std::ofstream(file, std::ios::binary).close();
    std::error_code error;
    fs::resize_file(file, c.size, error);
    // A skip returns from the test, so no later case runs either.
    if (error) GTEST_SKIP() << "no sparse file of this size here: " << error.message();
    Result<std::string> read = read_file_bytes(file.string());
    if (c.read) {
      ASSERT_TRUE(read.ok()) << read.error().display();
      EXPECT_EQ(read->size(), c.size);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().display(), "file is too large to read; limit is 16 MB");
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace keyloft
