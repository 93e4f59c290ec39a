// Feeds arbitrary bytes to the bundle reader, as the envelope text of a file
// and as a decrypted payload. Neither reader may stop abnormally; a record
// that reads must write and read back to the same text (so nothing read is
// lost or altered on the way to the store); the payload check and the
// summary must cope with whatever the reader accepted. Decryption is left
// out: each opening derives an Argon2id key, far too slow per input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "modules/bundles/bundle_file.h"
#include "modules/bundles/bundle_import.h"

namespace {

void check_envelope(std::string_view text) {
  keyloft::Result<keyloft::BundleEnvelope> envelope = keyloft::parse_bundle_envelope(text);
  if (!envelope.ok()) {
    if (envelope.error().kind() != keyloft::AppError::Kind::Json) std::abort();
    return;
  }
  const std::string written = keyloft::write_bundle_envelope(*envelope);
  keyloft::Result<keyloft::BundleEnvelope> again = keyloft::parse_bundle_envelope(written);
  if (!again.ok() || keyloft::write_bundle_envelope(*again) != written) std::abort();
}

void check_payload(std::string_view text) {
  keyloft::Result<keyloft::BundlePayload> payload = keyloft::parse_bundle_payload(text);
  if (!payload.ok()) {
    if (payload.error().kind() != keyloft::AppError::Kind::Json) std::abort();
    return;
  }
  keyloft::Status valid = keyloft::validate_bundle_payload(*payload);
  if (!valid.ok() && valid.error().kind() != keyloft::AppError::Kind::Message) std::abort();
  const keyloft::BundleImportSummary summary = keyloft::summarize_bundle(*payload);
  if (summary.projects.size() != payload->projects.size()) std::abort();

  // The reader takes only well-formed UTF-8, so every text it gave writes.
  keyloft::Result<keyloft::SecretBuffer> written = keyloft::serialize_bundle_payload(*payload);
  if (!written.ok()) std::abort();
  keyloft::Result<keyloft::BundlePayload> again = keyloft::parse_bundle_payload(written->view());
  if (!again.ok()) std::abort();
  keyloft::Result<keyloft::SecretBuffer> rewritten = keyloft::serialize_bundle_payload(*again);
  if (!rewritten.ok() || !(*rewritten == *written)) std::abort();
  if (keyloft::validate_bundle_payload(*again).ok() != valid.ok()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_envelope(text);
  check_payload(text);
  return 0;
}
