#include "monitoring/redaction.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <string>
#include <string_view>

#include "monitoring/fatal_stop.h"
#include "platform/file_io.h"

namespace keyloft {

struct RedactionPattern {
  pcre2_code* code = nullptr;
  // Set instead of `code` when the pattern did not compile: the stop text.
  std::string failure;
};

namespace {

// Unicode \b, \s and \w, and Unicode case folding for (?i).
constexpr uint32_t kCompileOptions = PCRE2_UTF | PCRE2_UCP;

constexpr std::string_view kSecretPattern =
    R"((?i)\b([A-Z][A-Z0-9_]*(?:KEY|SECRET|TOKEN|PASSWORD|PASS|DSN))\s*=\s*([^\s,;]+))";
constexpr std::string_view kDsnPattern = R"(https://[^@\s]+@[^\s]+\b)";
constexpr std::string_view kPathPattern = R"((?i)\b[A-Z]:\\[^\s,;]+)";
// The lookbehind leaves the slashes of addresses ("https://host/a/b") to the
// address rule and keeps relative paths ("src/a/b") readable.
constexpr std::string_view kLinuxPathPattern = R"((?<![\w:/])/[^\s,;/]+(?:/[^\s,;]+)+)";

// Compiles without stopping: a failure is kept in the result, so the
// function-local static holding it is fully built before anyone stops (the
// stop itself redacts, and would otherwise re-enter that static's set-up).
RedactionPattern compile_pattern(std::string_view pattern, std::string_view stop_text) {
  RedactionPattern compiled;
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  compiled.code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), kCompileOptions,
                                &error_code, &error_offset, nullptr);
  if (compiled.code == nullptr) {
    PCRE2_UCHAR message[256];
    const int length = pcre2_get_error_message(error_code, message, sizeof message);
    compiled.failure = std::string(stop_text) + ": ";
    if (length > 0)
      compiled.failure.append(reinterpret_cast<const char*>(message), static_cast<size_t>(length));
    return compiled;
  }
  // JIT is only a speed-up; the interpreter gives the same matches.
  (void)pcre2_jit_compile(compiled.code, PCRE2_JIT_COMPLETE);
  return compiled;
}

const RedactionPattern& checked(const RedactionPattern& pattern) {
  if (pattern.code == nullptr) fatal_stop(pattern.failure);
  return pattern;
}

// Replaces every match of `pattern` in `text` (valid UTF-8) with
// `replacement`, where "$1" is the first group. Returns false when the engine
// gives up (match limit), in which case nothing of the text may be trusted.
bool substitute_all(const RedactionPattern& pattern, std::string_view replacement, std::string& text) {
  std::string output(text.size() + text.size() / 2 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE output_length = output.size();
    const int rc =
        pcre2_substitute(pattern.code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                         PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_NO_UTF_CHECK,
                         nullptr, nullptr, reinterpret_cast<PCRE2_SPTR>(replacement.data()),
                         replacement.size(), reinterpret_cast<PCRE2_UCHAR*>(output.data()), &output_length);
    if (rc >= 0) {
      output.resize(output_length);
      text = std::move(output);
      return true;
    }
    if (rc != PCRE2_ERROR_NOMEMORY) return false;
    // With OVERFLOW_LENGTH the engine has told the length it needs (which
    // counts the terminating zero it writes).
    output.assign(output_length, '\0');
  }
  return false;
}

}  // namespace

const RedactionPattern& init_secret_redaction_pattern() {
  static const RedactionPattern pattern = compile_pattern(kSecretPattern, "valid secret redaction regex");
  return checked(pattern);
}

const RedactionPattern& init_dsn_redaction_pattern() {
  static const RedactionPattern pattern = compile_pattern(kDsnPattern, "valid DSN regex");
  return checked(pattern);
}

const RedactionPattern& init_path_redaction_pattern() {
  static const RedactionPattern pattern = compile_pattern(kPathPattern, "valid path regex");
  return checked(pattern);
}

const RedactionPattern& init_linux_path_redaction_pattern() {
  static const RedactionPattern pattern = compile_pattern(kLinuxPathPattern, "valid Linux path regex");
  return checked(pattern);
}

std::string redact_text(std::string_view text) {
  std::string result = utf8_lossy(text);
  const bool redacted = substitute_all(init_secret_redaction_pattern(), "$1=[REDACTED]", result) &&
                        substitute_all(init_dsn_redaction_pattern(), "[REDACTED_DSN]", result) &&
                        substitute_all(init_path_redaction_pattern(), "[REDACTED_PATH]", result) &&
                        substitute_all(init_linux_path_redaction_pattern(), "[REDACTED_PATH]", result);
  // A text the engine could not get through is withheld whole rather than
  // sent half-redacted.
  if (!redacted) return "[REDACTED]";
  return result;
}

}  // namespace keyloft
