#include "support/process_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unordered_map>

namespace keyloft {

namespace {

constexpr std::size_t kPage = 4096;

// One mapping of /proc/PID/smaps, with what decides whether a core holds it.
struct SmapsEntry {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  bool readable = false;
  bool dont_dump = false;
  // Resident or swapped kilobytes: a mapping with none holds only zeros.
  std::size_t used_kib = 0;
  std::string line;
};

bool is_mapping_line(const std::string& line) {
  // "start-end perms offset dev inode [path]"; the attribute lines are "Name: value".
  const std::size_t dash = line.find('-');
  const std::size_t space = line.find(' ');
  return dash != std::string::npos && space != std::string::npos && dash < space && line.find(':') > space;
}

std::vector<SmapsEntry> read_smaps(pid_t pid) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::vector<SmapsEntry> entries;
  std::string line;
  while (std::getline(smaps, line)) {
    if (is_mapping_line(line)) {
      SmapsEntry entry;
      entry.line = line;
      entry.start = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
      entry.end = std::stoull(line.substr(line.find('-') + 1), nullptr, 16);
      entry.readable = line[line.find(' ') + 1] == 'r';
      entries.push_back(std::move(entry));
      continue;
    }
    if (entries.empty()) continue;
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    if (name == "Rss:" || name == "Swap:") {
      std::size_t kib = 0;
      fields >> kib;
      entries.back().used_kib += kib;
    } else if (name == "VmFlags:") {
      std::string flag;
      while (fields >> flag) {
        if (flag == "dd") entries.back().dont_dump = true;
      }
    }
  }
  return entries;
}

// Reads [start, end) of the open /proc/PID/mem; pages that cannot be read
// (a file mapping past its file's end, a special mapping) read as zeros.
std::string read_range(int mem, std::uintptr_t start, std::uintptr_t end) {
  std::string bytes(end - start, '\0');
  std::uintptr_t at = start;
  while (at < end) {
    const ssize_t got = ::pread(mem, bytes.data() + (at - start), end - at, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      at = (at / kPage + 1) * kPage;
      continue;
    }
    at += static_cast<std::uintptr_t>(got);
  }
  return bytes;
}

}  // namespace

std::optional<ProcessMemory> ProcessMemory::read(pid_t pid, std::string& refusal) {
  const std::string mem_path = "/proc/" + std::to_string(pid) + "/mem";
  const int mem = ::open(mem_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) {
    refusal = mem_path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  ProcessMemory memory;
  for (const SmapsEntry& entry : read_smaps(pid)) {
    if (!entry.readable || entry.dont_dump || entry.used_kib == 0) continue;
    Mapping mapping;
    mapping.start = entry.start;
    mapping.line = entry.line;
    mapping.bytes = read_range(mem, entry.start, entry.end);
    memory.mappings_.push_back(std::move(mapping));
  }
  ::close(mem);
  if (memory.mappings_.empty()) {
    refusal = "no mapping of process " + std::to_string(pid) + " could be read";
    return std::nullopt;
  }
  return memory;
}

std::vector<MemoryHit> ProcessMemory::find_parts(const std::vector<std::string>& texts,
                                                 std::size_t part) const {
  // Each part of each text, by its bytes: memory is walked once, a position
  // at a time, and most positions are passed over by the first two bytes.
  struct Place {
    std::size_t text;
    std::size_t offset;
  };
  std::unordered_map<std::string_view, std::vector<Place>> parts;
  std::vector<bool> first_two(1u << 16, false);
  part = std::clamp<std::size_t>(part, 2, 8);
  for (std::size_t t = 0; t < texts.size(); ++t) {
    const std::string_view text = texts[t];
    for (std::size_t offset = 0; offset + part <= text.size(); ++offset) {
      const std::string_view piece = text.substr(offset, part);
      parts[piece].push_back({t, offset});
      first_two[static_cast<unsigned char>(piece[0]) << 8 | static_cast<unsigned char>(piece[1])] = true;
    }
  }
  std::vector<MemoryHit> hits;
  // The last hit of each text, which a find right after it extends.
  std::vector<std::optional<std::size_t>> last(texts.size());
  for (const Mapping& mapping : mappings_) {
    const std::string_view bytes = mapping.bytes;
    for (std::size_t at = 0; at + part <= bytes.size(); ++at) {
      if (!first_two[static_cast<unsigned char>(bytes[at]) << 8 |
                     static_cast<unsigned char>(bytes[at + 1])]) {
        continue;
      }
      const auto found = parts.find(bytes.substr(at, part));
      if (found == parts.end()) continue;
      const std::uintptr_t address = mapping.start + at;
      for (const Place& place : found->second) {
        std::optional<std::size_t>& previous = last[place.text];
        if (previous) {
          MemoryHit& hit = hits[*previous];
          if (hit.address + hit.length - part + 1 == address &&
              hit.offset + hit.length - part + 1 == place.offset) {
            ++hit.length;
            continue;
          }
        }
        previous = hits.size();
        hits.push_back({place.text, place.offset, part, address, mapping.line});
      }
    }
  }
  return hits;
}

std::size_t ProcessMemory::size() const {
  std::size_t total = 0;
  for (const Mapping& mapping : mappings_) total += mapping.bytes.size();
  return total;
}

}  // namespace keyloft
