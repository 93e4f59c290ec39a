// The crash-report endpoint: a DSN names the collector's address and the
// project's public key, from which the envelope address and the
// authentication header of every report follow.
#pragma once

#include <string>
#include <string_view>

#include "shared/app_error.h"

namespace keyloft {

// {scheme}://{public_key}[:{secret_key}]@{host}[:{port}]{path}{project_id}
struct Dsn {
  std::string scheme;  // "http" or "https", lower case
  std::string public_key;
  std::string secret_key;  // empty when the DSN has none
  std::string host;        // as written, brackets of an IPv6 address included
  std::string port;        // empty when the DSN names none
  std::string path;        // starts and ends with "/"
  std::string project_id;

  // Where envelopes are posted: {scheme}://{host}[:{port}]{path}api/{project_id}/envelope/.
  std::string envelope_url() const;
  // The value of the X-Sentry-Auth header, naming `client` ("name/version").
  std::string auth_header(std::string_view client) const;
};

// Parses `text` exactly as given (no trimming). Fails with a `Message` that
// names the broken part but never repeats the text, since it carries a key.
Result<Dsn> parse_dsn(std::string_view text);

}  // namespace keyloft
