// Another process's memory read from outside, as a core image of it holds
// it: every readable mapping that a core dump would write (those not marked
// "do not dump", as the sanitizers mark their shadow), through
// /proc/PID/mem. For tests that a secret the process handled is no longer
// anywhere in it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keyloft {

// A run of bytes of one searched text found in memory.
struct MemoryHit {
  // Which text, and where in it the run begins.
  std::size_t text = 0;
  std::size_t offset = 0;
  std::size_t length = 0;
  std::uintptr_t address = 0;
  // The mapping's line of /proc/PID/maps.
  std::string mapping;
};

class ProcessMemory {
 public:
  // Reads the memory of `pid`, which should be idle meanwhile. Reading needs
  // the right to trace the process: root has it, and so does its parent
  // under the usual restriction (Yama's ptrace_scope 1); none when it is
  // refused, with the reason in `refusal`.
  static std::optional<ProcessMemory> read(pid_t pid, std::string& refusal);

  // Every run of `part` or more consecutive bytes of one of `texts` that
  // stands in memory, in address order, the overlapping finds of one text
  // merged. Parts rather than whole texts, since a copy is seldom left
  // whole: a moved short string keeps all but its first byte, a string
  // grown by appending leaves its beginning in the block it outgrew. Texts
  // shorter than `part` are not looked for; `part` is at most 8.
  std::vector<MemoryHit> find_parts(const std::vector<std::string>& texts, std::size_t part) const;
  // The bytes read, over every mapping.
  std::size_t size() const;

 private:
  struct Mapping {
    std::uintptr_t start = 0;
    std::string line;
    std::string bytes;
  };
  std::vector<Mapping> mappings_;
};

}  // namespace keyloft
