// The generated inputs of the benchmarks. Every generator is deterministic,
// so the programs measured beside Keyloft (bench/peers/) read byte for byte
// the files Keyloft reads: `keyloft_bench --write-fixtures DIR` writes them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace keyloft::bench {

// About 1 MB (some 20,000 keys) of the lines real env files hold: plain,
// exported, quoted and commented values, comments, blanks, placeholders,
// CRLF endings, repeats and the odd broken line.
std::string env_file_1mb();

// `keys` plain KEY_n=value lines under one comment line; `salt` varies the values.
std::string plain_env_file(int keys, int salt);

// An env file of `keys` keys as a project's .env holds them: ports, flags,
// URLs with credentials, tokens, keys of some hundred characters, quoted
// texts with spaces and inline comments, empty values and placeholders, a
// comment line before every few keys and a blank line between groups, and
// three keys defined a second time further down (`keys` of at least 20).
std::string mixed_env_file(int keys);

// The .env.example that goes with mixed_env_file(keys): every key once, with
// an empty value or a placeholder.
std::string mixed_env_example(int keys);

// The large project: 500 env files of 50 keys in 100 folders (five modes each).
inline constexpr int kLargeEnvFiles = 500;
inline constexpr int kKeysPerLargeFile = 50;
void write_large_project(const std::filesystem::path& root);

// One .env of 100,000 keys.
inline constexpr int kHugeFileKeys = 100'000;
void write_huge_env_project(const std::filesystem::path& root);

// One of the 200 stored projects of the search and list rows: five env files
// (the five modes) of 100 keys each, 500 entries. Ten key names are shared by
// every file of every project (DATABASE_URL among them); the other names carry
// the project's number, so they are shared by the project's files only:
// P{n}_DATABASE_REPLICA and 89 service tokens in every file, and
// P{n}_DATABASE_ADMIN and, in even projects, P{n}_STRIPE_KEY in its .env only.
// So "DATABASE" finds 2,200 hits in 200 projects (1,000 of a shared name),
// "STRIPE" 100 (of per-project names) and "NO_SUCH_KEY" none.
inline constexpr int kStoredProjects = 200;
inline constexpr int kEntriesPerStoredProject = 500;
inline constexpr const char* kQueryWith2200Hits = "DATABASE";
inline constexpr const char* kQueryWith100Hits = "STRIPE";
inline constexpr const char* kQueryWithNoHit = "NO_SUCH_KEY";
void write_stored_project(const std::filesystem::path& root, int project);

// A scratch folder removed when the object goes.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& stem);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A project tree for the walks of the scanner and the watcher: `groups`
// folders group{g} below the root, each holding `parts` folders part{p}, the
// `leaves` folders part{l % parts}/leaf{l} and a node_modules folder with
// `packages` folders pkg{k}.
struct GroupedTree {
  int groups;
  int parts;
  int leaves;
  int packages;

  // Every folder below the root.
  constexpr int folders() const { return groups * (1 + parts + leaves + 1 + packages); }
};

enum class TreeFolder { group, part, leaf, node_modules, package };

// Writes the files of a folder of the tree once it is made, told its kind and
// its number among the folders of that kind in its group (0 for the group and
// its node_modules).
using FillTreeFolder = std::function<void(const std::filesystem::path& folder, TreeFolder kind, int number)>;

// A GroupedTree made in the folder project/ of a scratch folder, removed with it.
class ScratchTree {
 public:
  ScratchTree(const std::string& stem, const GroupedTree& shape, const FillTreeFolder& fill);
  const std::filesystem::path& root() const { return root_; }

 private:
  ScratchFolder scratch_;
  std::filesystem::path root_;
};

// Runs `command` through the shell and counts the lines it printed; none when
// it could not be started or did not exit 0. The peers' walks are timed so.
std::optional<std::size_t> count_output_lines(const std::string& command);

// Writes the fixtures below `folder`: env-1mb.env, large-project/ and
// huge-project/, which the peers read, and stored-projects/project{n}, which
// bench/compare_replies.mjs imports.
void write_fixtures(const std::filesystem::path& folder);

}  // namespace keyloft::bench
