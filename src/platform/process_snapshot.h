// What a crash report tells of the process at the moment it stops: the
// calling thread's stack, the loaded modules and the system it runs on.
// Plain values; monitoring turns them into the report's records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace keyloft {

struct StackFrame {
  std::uintptr_t instruction = 0;
  // The module holding the instruction, its load address, and the nearest
  // symbol (its raw, mangled name) with its address, when the loader knows them.
  std::string module_path;
  std::optional<std::uintptr_t> module_base;
  std::optional<std::string> symbol;
  std::uintptr_t symbol_address = 0;
};

// The calling thread's stack, innermost call first, without this
// function's own frame; at most 128 frames.
std::vector<StackFrame> capture_stack();

struct LoadedModule {
  std::string path;  // the program's own path for the main program
  std::uintptr_t address = 0;
  std::uintptr_t size = 0;
  std::string build_id;  // the GNU build id's bytes, or empty
};

// Every module loaded in the process, in the loader's order.
std::vector<LoadedModule> loaded_modules();

struct SystemDescription {
  std::string libc_version;
  // The kernel's release, version and machine; absent when the system does not tell.
  struct Kernel {
    std::string release;
    std::string version;
    std::string machine;
  };
  std::optional<Kernel> kernel;
};

SystemDescription describe_system();

}  // namespace keyloft
