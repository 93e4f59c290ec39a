/*
 * Turns an AppError into text in two forms: the sentence a user reads, and a form that names the
 * kind and quotes its payload. display() goes through app_error_text() to display_app_error(),
 * which holds the wording and appends it, while diagnostic() builds its text from the helpers
 * above it.
 */
#include "shared/app_error.h"

namespace keyloft {

namespace {

const char* kind_name(AppError::Kind kind) {
  switch (kind) {
    case AppError::Kind::Locked: return "Locked";
    case AppError::Kind::InvalidPassphrase: return "InvalidPassphrase";
    case AppError::Kind::UnsupportedBundle: return "UnsupportedBundle";
    case AppError::Kind::NotFound: return "NotFound";
    case AppError::Kind::Database: return "Database";
    case AppError::Kind::Io: return "Io";
    case AppError::Kind::Json: return "Json";
    case AppError::Kind::Crypto: return "Crypto";
    case AppError::Kind::Message: return "Message";
  }
  // Each enumerator returns above, so only a value outside the enumeration gets here.
  return "Unknown";
}

// Decided by kind, not by whether the payload is empty: an empty message still prints as
// `Message("")`. A kind not listed here counts as carrying one.
bool carries_payload(AppError::Kind kind) {
  switch (kind) {
    case AppError::Kind::Locked:
    case AppError::Kind::InvalidPassphrase:
    case AppError::Kind::UnsupportedBundle:
    case AppError::Kind::Crypto: return false;
    default: return true;
  }
}

// Escapes only quotes and backslashes, so `a"b` becomes `"a\"b"`; other characters, line breaks
// included, pass through unchanged.
void append_quoted(std::string& out, const std::string& text) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

}  // namespace

void display_app_error(const AppError& error, std::string& sink) {
  // There is no default: a kind without a case here would append nothing.
  switch (error.kind()) {
    case AppError::Kind::Locked: sink += "workspace is locked"; break;
    case AppError::Kind::InvalidPassphrase: sink += "invalid passphrase"; break;
    case AppError::Kind::UnsupportedBundle: sink += "unsupported bundle format"; break;
    case AppError::Kind::NotFound: sink += "not found: " + error.payload(); break;
    case AppError::Kind::Database: sink += "database error: " + error.payload(); break;
    case AppError::Kind::Io: sink += "io error: " + error.payload(); break;
    case AppError::Kind::Json: sink += "json error: " + error.payload(); break;
    case AppError::Kind::Crypto: sink += "crypto error"; break;
    case AppError::Kind::Message: sink += error.payload(); break;
  }
}

std::string app_error_text(const AppError& error) {
  std::string text;
  display_app_error(error, text);
  return text;
}

std::string AppError::display() const {
  return app_error_text(*this);
}

std::string AppError::diagnostic() const {
  std::string out = kind_name(kind_);
  if (carries_payload(kind_)) {
    out += '(';
    append_quoted(out, payload_);
    out += ')';
  }
  return out;
}

}  // namespace keyloft
