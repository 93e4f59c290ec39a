/*
 * Collects plain values about the running process from the loader, the unwinder and the kernel.
 * loaded_modules() has the loader call add_module() for each module, which measures the module's
 * address range and asks build_id_of() for its id. capture_stack() instead asks the loader about
 * one address at a time. What cannot be learned is left empty or absent, so callers get partial
 * records rather than an error.
 */
#include "platform/process_snapshot.h"

#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <gnu/libc-version.h>
#include <link.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace keyloft {
namespace {

constexpr int kMaxFrames = 128;

// The GNU build id of a loaded module, or empty.
std::string build_id_of(const dl_phdr_info* module) {
  // Walks the module's note segments in memory. A note is a header, a name and a descriptor, each
  // of the last two padded, and the next note follows directly.
  for (int i = 0; i < module->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = module->dlpi_phdr[i];
    if (header.p_type != PT_NOTE) continue;
    const auto* note = reinterpret_cast<const unsigned char*>(module->dlpi_addr + header.p_vaddr);
    const unsigned char* end = note + header.p_memsz;
    const size_t align = header.p_align == 8 ? 8 : 4;
    // Rounds up to a multiple of `align`, which must be a power of two: with 4, a size of 5
    // becomes (5 + 3) & ~3 = 8 and 4 stays 4.
    const auto padded = [align](size_t n) { return (n + align - 1) & ~(align - 1); };
    while (note + sizeof(ElfW(Nhdr)) <= end) {
      ElfW(Nhdr) nhdr;
      std::memcpy(&nhdr, note, sizeof nhdr);
      const unsigned char* name = note + sizeof nhdr;
      const unsigned char* desc = name + padded(nhdr.n_namesz);
      if (desc + nhdr.n_descsz > end) break;
      // The name's size of 4 counts its NUL, which the comparison covers too.
      if (nhdr.n_type == NT_GNU_BUILD_ID && nhdr.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
        return std::string(reinterpret_cast<const char*>(desc), nhdr.n_descsz);
      }
      note = desc + padded(nhdr.n_descsz);
    }
  }
  return {};
}

std::string main_program_path() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  // readlink() writes no final NUL, so the returned length marks the end.
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

int add_module(dl_phdr_info* module, size_t, void* sink) {
  std::uintptr_t low = UINTPTR_MAX;
  std::uintptr_t high = 0;
  for (int i = 0; i < module->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = module->dlpi_phdr[i];
    if (header.p_type != PT_LOAD) continue;
    low = std::min<std::uintptr_t>(low, module->dlpi_addr + header.p_vaddr);
    high = std::max<std::uintptr_t>(high, module->dlpi_addr + header.p_vaddr + header.p_memsz);
  }
  // Without a loadable segment `low` and `high` keep their starting values, and the module is left
  // out. Returning 0 tells the loader to go on with the next one.
  if (high <= low) return 0;
  LoadedModule loaded;
  loaded.path = module->dlpi_name != nullptr ? module->dlpi_name : "";
  // The loader gives the main program an empty name.
  if (loaded.path.empty()) loaded.path = main_program_path();
  loaded.address = low;
  loaded.size = high - low;
  loaded.build_id = build_id_of(module);
  static_cast<std::vector<LoadedModule>*>(sink)->push_back(std::move(loaded));
  return 0;
}

}  // namespace

// Kept out of line, so that the frame it leaves out is its own.
__attribute__((noinline)) std::vector<StackFrame> capture_stack() {
  void* addresses[kMaxFrames];
  const int count = backtrace(addresses, kMaxFrames);
  std::vector<StackFrame> frames;
  frames.reserve(count > 1 ? static_cast<size_t>(count - 1) : 0);
  // Starts at 1 because entry 0 is this function's own frame.
  for (int i = 1; i < count; ++i) {
    StackFrame frame;
    frame.instruction = reinterpret_cast<std::uintptr_t>(addresses[i]);
    Dl_info info{};
    // When no module holds the address, the frame is still kept, with its instruction alone.
    if (dladdr(addresses[i], &info) != 0) {
      if (info.dli_fname != nullptr) frame.module_path = info.dli_fname;
      if (info.dli_fbase != nullptr) frame.module_base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
      if (info.dli_sname != nullptr) {
        frame.symbol = info.dli_sname;
        frame.symbol_address = reinterpret_cast<std::uintptr_t>(info.dli_saddr);
      }
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

std::vector<LoadedModule> loaded_modules() {
  std::vector<LoadedModule> modules;
  dl_iterate_phdr(add_module, &modules);
  return modules;
}

SystemDescription describe_system() {
  SystemDescription system;
  system.libc_version = gnu_get_libc_version();
  utsname name{};
  if (::uname(&name) == 0)
    system.kernel = SystemDescription::Kernel{name.release, name.version, name.machine};
  return system;
}

}  // namespace keyloft
