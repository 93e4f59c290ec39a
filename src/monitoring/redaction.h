// Redaction of crash-report texts: secret assignments, credential addresses
// and file paths are replaced by markers before a report leaves the process.
#pragma once

#include <string>
#include <string_view>

namespace keyloft {

// One compiled redaction rule; opaque outside redaction.cc.
struct RedactionPattern;

// The compiled rules. Each is compiled on its first use, exactly once per
// process (concurrent first callers wait for that one compilation), and then
// read by every thread without locking. A rule that fails to compile is a
// fatal stop with "valid secret redaction regex: ..." (and likewise "valid DSN
// regex", "valid path regex", "valid Linux path regex").
const RedactionPattern& init_secret_redaction_pattern();
const RedactionPattern& init_dsn_redaction_pattern();
const RedactionPattern& init_path_redaction_pattern();
const RedactionPattern& init_linux_path_redaction_pattern();

// `text` with, in this order and each in one left-to-right pass over what the
// previous rule left:
//   1. NAME = value, where NAME ends in KEY, SECRET, TOKEN, PASSWORD, PASS or
//      DSN (any case, at least one letter before it), written "NAME=[REDACTED]";
//   2. an https address with a user part, written "[REDACTED_DSN]";
//   3. a Windows path (drive letter, ':' and '\'), written "[REDACTED_PATH]";
//   4. an absolute Linux path of two or more components that does not follow a
//      word character, ':' or '/', written "[REDACTED_PATH]".
// Word boundaries, white space and case are Unicode-aware. Bytes that are not
// UTF-8 are first replaced by U+FFFD, so the result is always UTF-8.
std::string redact_text(std::string_view text);

}  // namespace keyloft
