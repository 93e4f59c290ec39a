#include "shared/env_parser/env_parser.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <vector>

#include "shared/secret_buffer.h"

namespace keyloft {
namespace {

constexpr std::string_view kExportPrefix = "export ";
constexpr std::string_view kEnvPrefix = ".env.";
constexpr std::string_view kLocalSuffix = ".local";

// Length in bytes of the white-space character that `text` starts with, or 0.
// Only complete, valid encodings count, so stray bytes of malformed text are
// never taken for white space.
std::size_t leading_white_space_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return (b0 == ' ' || (b0 >= '\t' && b0 <= '\r')) ? 1 : 0;
  if (text.size() < 2) return 0;
  const auto b1 = static_cast<unsigned char>(text[1]);
  if (b0 == 0xC2) return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
  if (text.size() < 3) return 0;
  const auto b2 = static_cast<unsigned char>(text[2]);
  switch (b0) {
    case 0xE1: return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;
    case 0xE2:
      if (b1 == 0x80) return ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) ? 3 : 0;
      return (b1 == 0x81 && b2 == 0x9F) ? 3 : 0;
    case 0xE3: return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;
    default: return 0;
  }
}

// Length in bytes of the white-space character that `text` ends with, or 0.
// The lead bytes of these encodings never occur as continuation bytes, so in
// UTF-8 text a matching tail is always a whole character.
std::size_t trailing_white_space_length(std::string_view text) {
  const std::size_t n = text.size();
  if (n == 0) return 0;
  if (static_cast<unsigned char>(text[n - 1]) < 0x80) return leading_white_space_length(text.substr(n - 1));
  if (n >= 2 && leading_white_space_length(text.substr(n - 2)) == 2) return 2;
  if (n >= 3 && leading_white_space_length(text.substr(n - 3)) == 3) return 3;
  return 0;
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Bit 1: may start a key; bit 2: may follow in a key.
constexpr std::array<unsigned char, 256> kKeyCharClass = [] {
  std::array<unsigned char, 256> table{};
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = 3;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = 3;
  for (int c = '0'; c <= '9'; ++c) table[c] = 2;
  table['_'] = 3;
  return table;
}();

// The trims of the parser's own steps: plain ASCII ends, by far the most
// common, are settled here without a call; anything else goes to the full rule.
inline std::string_view trim_end_fast(std::string_view text) {
  if (!text.empty()) {
    const auto b = static_cast<unsigned char>(text.back());
    if (b > ' ' && b < 0x80) return text;
  }
  return trim_white_space_end(text);
}
inline std::string_view trim_fast(std::string_view text) {
  if (!text.empty()) {
    const auto b = static_cast<unsigned char>(text.front());
    if (b > ' ' && b < 0x80) return trim_end_fast(text);
  }
  return trim_white_space(text);
}

// The key and the raw value of a line that has the key=value shape.
struct KeyValueSplit {
  std::string_view key;  // trimmed, not validated
  std::string_view raw_value;
};

// What one line holds, by the first rule that applies.
enum class LineKind { kBlank, kComment, kNoEquals, kKeyValue };

// The shared first steps of the parser and of line_defines_key: trim, blank
// and comment lines, one leading "export ", the first '='.
LineKind classify_line(std::string_view line, KeyValueSplit& split) {
  line = trim_fast(line);
  if (line.empty()) return LineKind::kBlank;
  if (line.front() == '#') return LineKind::kComment;
  // The trimmed line never ends in a space, so a match always leaves
  // something behind.
  if (line.starts_with(kExportPrefix)) line.remove_prefix(kExportPrefix.size());
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return LineKind::kNoEquals;
  split.key = trim_fast(line.substr(0, equals));
  split.raw_value = line.substr(equals + 1);
  return LineKind::kKeyValue;
}

// Trim, strip matching outer quotes (repeatedly, mixing kinds), then cut at
// the first " #". Escapes are deliberately not interpreted.
std::string_view clean_value(std::string_view value) {
  value = trim_fast(value);
  while (value.size() >= 2 && value.front() == value.back() &&
         (value.front() == '\'' || value.front() == '"')) {
    value = value.substr(1, value.size() - 2);
  }
  const std::size_t comment = value.find(" #");
  if (comment != std::string_view::npos) value = trim_end_fast(value.substr(0, comment));
  return value;
}

// Keys are short ASCII words: eight bytes at a time, mixed by
// multiplication; the last eight bytes are read once more rather than byte
// by byte.
std::size_t hash_key(std::string_view key) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ key.size();
  auto mix = [&h](std::uint64_t word) {
    h = (h ^ word) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  };
  if (key.size() >= 8) {
    std::uint64_t word;
    for (std::size_t i = 0; i + 8 <= key.size(); i += 8) {
      std::memcpy(&word, key.data() + i, 8);
      mix(word);
    }
    std::memcpy(&word, key.data() + key.size() - 8, 8);
    mix(word);
  } else {
    std::uint64_t word = 0;
    for (char c : key) word = (word << 8) | static_cast<unsigned char>(c);
    mix(word);
  }
  return static_cast<std::size_t>(h * 0xC4CEB9FE1A85EC53ull);
}

// The buffers of parses that ended on this thread, kept for the next one:
// a fresh megabyte-sized block is mapped anew by the allocator and faults on
// every page it touches, which cost as much as parsing the text. Only
// buffers up to kMaxRecycledBytes are kept, and a text buffer only after it
// was zero-filled.
struct RecycledBuffers {
  static constexpr std::size_t kMaxRecycledBytes = 4u << 20;

  std::string text;
  std::vector<ParsedEntry> entries;
  std::vector<ParseIssue> issues;
  // The open-addressed table of the keys seen (each slot the index of the
  // key's first entry plus one; zero is free).
  std::vector<std::uint32_t> seen;

  template <class Buffer>
  static void keep(Buffer& kept, Buffer& offered, std::size_t bytes_per_item) {
    if (offered.capacity() <= kept.capacity() || offered.capacity() * bytes_per_item > kMaxRecycledBytes) {
      return;
    }
    offered.clear();
    kept.swap(offered);
  }
};

// The thread's recycled buffers, or null once the thread is ending.
thread_local RecycledBuffers* t_recycled = nullptr;

RecycledBuffers* recycled_buffers() {
  if (t_recycled != nullptr) return t_recycled;
  struct Owner {
    RecycledBuffers buffers;
    Owner() { t_recycled = &buffers; }
    ~Owner() { t_recycled = nullptr; }
  };
  // Made on first use; once destroyed at the thread's end it is not made
  // again, and the null pointer then turns recycling off.
  thread_local Owner owner;
  return t_recycled;
}

// The keys seen so far in one text, as indexes of the entries that define
// them first (an entry's key views the text). Open addressing sized from the
// text's length up front, so it seldom grows while a file is parsed.
class SeenKeys {
 public:
  SeenKeys(std::vector<std::uint32_t>& slots, std::size_t expected_keys) : slots_(slots) {
    std::size_t size = 64;
    while (size < expected_keys * 2) size *= 2;
    slots_.assign(size, 0);
  }

  // Records `key` as defined by entries[index]; false when an earlier entry defined it.
  bool insert(std::string_view key, const std::vector<ParsedEntry>& entries, std::size_t index) {
    if ((count_ + 1) * 2 > slots_.size()) grow(entries);
    std::uint32_t& slot = find_slot(slots_, key, entries);
    if (slot != 0) return false;
    slot = static_cast<std::uint32_t>(index + 1);
    ++count_;
    return true;
  }

 private:
  static std::uint32_t& find_slot(std::vector<std::uint32_t>& slots, std::string_view key,
                                  const std::vector<ParsedEntry>& entries) {
    const std::size_t mask = slots.size() - 1;
    std::size_t i = hash_key(key) & mask;
    while (slots[i] != 0 && entries[slots[i] - 1].key_name != key) i = (i + 1) & mask;
    return slots[i];
  }

  void grow(const std::vector<ParsedEntry>& entries) {
    std::vector<std::uint32_t> bigger(slots_.size() * 2, 0);
    for (std::uint32_t index : slots_) {
      if (index != 0) find_slot(bigger, entries[index - 1].key_name, entries) = index;
    }
    slots_.swap(bigger);
  }

  std::vector<std::uint32_t>& slots_;
  std::size_t count_ = 0;
};

// Whether `text` holds "your-" or "dummy" in any ASCII case. Only a 'y' or a
// 'd' starts a compare (c | 0x20 folds no other byte onto them), and eight
// bytes at a time are passed over when none of them is one.
bool contains_your_or_dummy(std::string_view text) {
  constexpr std::size_t kLength = 5;
  if (text.size() < kLength) return false;
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  auto has_zero_byte = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; };
  const std::size_t last = text.size() - kLength;
  std::size_t i = 0;
  while (i <= last) {
    if (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      word |= 0x20 * kOnes;
      if (!has_zero_byte(word ^ ('y' * kOnes)) && !has_zero_byte(word ^ ('d' * kOnes))) {
        i += 8;
        continue;
      }
    }
    const std::size_t stop = std::min(i + 8, last + 1);
    for (; i < stop; ++i) {
      const char folded = static_cast<char>(text[i] | 0x20);
      if (folded != 'y' && folded != 'd') continue;
      const std::string_view rest = folded == 'y' ? "our-" : "ummy";
      std::size_t j = 0;
      while (j < rest.size() && ascii_lower(text[i + 1 + j]) == rest[j]) ++j;
      if (j == rest.size()) return true;
    }
  }
  return false;
}

// True for the bytes that are white space by themselves; bytes of 0x80 and
// above may begin a longer white-space character and take the slow path.
inline bool is_ascii_white_space(unsigned char b) {
  return b == ' ' || (b >= '\t' && b <= '\r');
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const auto b = static_cast<unsigned char>(text.front());
    if (b < 0x80) {
      if (!is_ascii_white_space(b)) break;
      text.remove_prefix(1);
    } else if (std::size_t n = leading_white_space_length(text)) {
      text.remove_prefix(n);
    } else {
      break;
    }
  }
  return trim_white_space_end(text);
}

std::string_view trim_white_space_end(std::string_view text) {
  while (!text.empty()) {
    const auto b = static_cast<unsigned char>(text.back());
    if (b < 0x80) {
      if (!is_ascii_white_space(b)) break;
      text.remove_suffix(1);
    } else if (std::size_t n = trailing_white_space_length(text)) {
      text.remove_suffix(n);
    } else {
      break;
    }
  }
  return text;
}

bool is_valid_env_key(std::string_view key) {
  if (key.empty() || (kKeyCharClass[static_cast<unsigned char>(key[0])] & 1) == 0) return false;
  for (char c : key.substr(1)) {
    if ((kKeyCharClass[static_cast<unsigned char>(c)] & 2) == 0) return false;
  }
  return true;
}

struct ParsedEnvFile::Storage {
  // The parsed text, which entries and issues view.
  std::string text;
  // The built issue messages; a deque's elements never move.
  std::deque<std::string> messages;

  ~Storage() {
    wipe();
    if (RecycledBuffers* recycled = recycled_buffers()) RecycledBuffers::keep(recycled->text, text, 1);
  }
  void wipe() {
    // Clearing keeps each buffer, so the views read zero bytes, never freed memory.
    wipe_string(text);
    for (std::string& message : messages) wipe_string(message);
  }
};

ParsedEnvFile::ParsedEnvFile(const ParsedEnvFile&) = default;
ParsedEnvFile::ParsedEnvFile(ParsedEnvFile&&) noexcept = default;
ParsedEnvFile& ParsedEnvFile::operator=(const ParsedEnvFile&) = default;
ParsedEnvFile& ParsedEnvFile::operator=(ParsedEnvFile&&) noexcept = default;

ParsedEnvFile::~ParsedEnvFile() {
  // The entries and issues only view the text, which their storage wipes;
  // their buffers can serve the next parse as they are.
  if (RecycledBuffers* recycled = recycled_buffers()) {
    RecycledBuffers::keep(recycled->entries, entries, sizeof(ParsedEntry));
    RecycledBuffers::keep(recycled->issues, issues, sizeof(ParseIssue));
  }
}

void ParsedEnvFile::wipe() {
  if (storage) storage->wipe();
}

ParsedEnvFile parse_env_text(std::string_view original) {
  ParsedEnvFile parsed;
  if (original.empty()) return parsed;
  RecycledBuffers* recycled = recycled_buffers();
  parsed.storage = std::make_shared<ParsedEnvFile::Storage>();
  ParsedEnvFile::Storage& storage = *parsed.storage;
  if (recycled != nullptr) {
    storage.text.swap(recycled->text);
    parsed.entries.swap(recycled->entries);
    parsed.issues.swap(recycled->issues);
  }
  storage.text.assign(original);
  const std::string_view text = storage.text;

  // Real env lines are rarely shorter than this, so the guess seldom has to
  // grow and never wastes much; counting the lines would cost a pass.
  constexpr std::size_t kShortLine = 24;
  const std::size_t expected_lines = text.size() / kShortLine + 1;
  parsed.entries.reserve(expected_lines);
  std::vector<std::uint32_t> own_slots;
  SeenKeys seen(recycled != nullptr ? recycled->seen : own_slots, expected_lines);
  auto built_message = [&storage](std::string_view prefix, std::string_view key) {
    std::string& message = storage.messages.emplace_back();
    message.reserve(prefix.size() + key.size());
    message.append(prefix).append(key);
    return std::string_view(message);
  };

  std::int64_t line_number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const void* found = std::memchr(text.data() + start, '\n', text.size() - start);
    const std::size_t end =
        found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : text.size();
    std::string_view line = text.substr(start, end - start);
    if (found && line.ends_with('\r')) line.remove_suffix(1);
    start = end + 1;
    ++line_number;

    KeyValueSplit split;
    switch (classify_line(line, split)) {
      case LineKind::kBlank: parsed.issues.push_back({"blank", line_number, "Blank line"}); continue;
      case LineKind::kComment: parsed.issues.push_back({"comment", line_number, "Comment line"}); continue;
      case LineKind::kNoEquals:
        parsed.issues.push_back({"invalid", line_number, "Line does not contain key=value"});
        continue;
      case LineKind::kKeyValue: break;
    }
    if (!is_valid_env_key(split.key)) {
      parsed.issues.push_back({"invalid", line_number, built_message("Invalid env key: ", split.key)});
      continue;
    }
    const std::string_view value = clean_value(split.raw_value);
    parsed.entries.push_back({split.key, value, line_number, value.empty(), is_placeholder_value(value)});
    if (!seen.insert(split.key, parsed.entries, parsed.entries.size() - 1)) {
      parsed.issues.push_back({"duplicate", line_number, built_message("Duplicate key: ", split.key)});
    }
  }
  if (recycled != nullptr &&
      recycled->seen.capacity() * sizeof(std::uint32_t) > RecycledBuffers::kMaxRecycledBytes) {
    std::vector<std::uint32_t>().swap(recycled->seen);
  }
  return parsed;
}

bool is_placeholder_value(std::string_view value) {
  static constexpr std::array<std::string_view, 15> kPlaceholderWords = {
      "tbd",
      "xxx",
      "todo",
      "xxxx",
      "example",
      "<value>",
      "changeme",
      "<secret>",
      "change_me",
      "<example>",
      "replace_me",
      "placeholder",
      "example_value",
      "your_value_here",
      "<example_value>",
  };
  // Bit n is set when some word has n bytes, and kFirstBytes marks the words'
  // first bytes: most values fail one of the two before any lowering.
  static constexpr std::uint32_t kWordLengths = [] {
    std::uint32_t bits = 0;
    for (std::string_view word : kPlaceholderWords) bits |= 1u << word.size();
    return bits;
  }();
  static constexpr std::array<bool, 256> kFirstBytes = [] {
    std::array<bool, 256> first{};
    for (std::string_view word : kPlaceholderWords) first[static_cast<unsigned char>(word[0])] = true;
    return first;
  }();
  static_assert(kWordLengths < (1u << 16));

  value = trim_fast(value);
  if (value.empty()) return false;

  if (value.size() < 16 && (kWordLengths >> value.size()) & 1u &&
      kFirstBytes[static_cast<unsigned char>(ascii_lower(value[0]))]) {
    std::array<char, 16> lowered;
    for (std::size_t i = 0; i < value.size(); ++i) lowered[i] = ascii_lower(value[i]);
    const std::string_view lowered_view(lowered.data(), value.size());
    for (std::string_view word : kPlaceholderWords) {
      if (lowered_view == word) return true;
    }
  }
  return contains_your_or_dummy(value);
}

std::string environment_name_for_path(std::string_view path) {
  // Relative paths use '/' on Linux; a backslash is an ordinary character of
  // a file name here, so `.env.a\b` is the mode `a\b`.
  const std::size_t separator = path.find_last_of('/');
  const std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
  if (name.empty()) return "unknown";
  if (name == ".env") return "default";
  if (!name.starts_with(kEnvPrefix)) return std::string(name);

  std::string_view mode = name;
  while (mode.starts_with(kEnvPrefix)) mode.remove_prefix(kEnvPrefix.size());
  while (mode.ends_with(kLocalSuffix)) mode.remove_suffix(kLocalSuffix.size());
  return std::string(mode);
}

bool line_defines_key(std::string_view line, std::string_view key) {
  KeyValueSplit split;
  return classify_line(line, split) == LineKind::kKeyValue && split.key == key;
}

}  // namespace keyloft
