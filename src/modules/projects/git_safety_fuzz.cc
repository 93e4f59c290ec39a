// Reads arbitrary text as a .gitignore and asks whether it covers an
// arbitrary path: it must never crash, and a path written as a line of its
// own (one the reader keeps) is covered.
// Input: the .gitignore text, a NUL, then the path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "modules/projects/git_safety.h"
#include "shared/env_parser/env_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keyloft;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  const std::string_view text = input.substr(0, cut);
  const std::string_view path = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

  (void)GitignoreRules(text).covers(path);
  const bool usable_line = !path.empty() && path.find('\n') == std::string_view::npos &&
                           !path.ends_with('\r') && trim_white_space(path) == path && path.front() != '#' &&
                           path.front() != '!';
  if (usable_line && !GitignoreRules(std::string(text) + "\n" + std::string(path) + "\n").covers(path))
    std::abort();
  return 0;
}
