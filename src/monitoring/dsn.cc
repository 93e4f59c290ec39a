/*
 * Splits a crash-report address into its parts and builds from them the posting address and the
 * authentication header. parse_dsn stops with an error at the first part it refuses, so a Dsn it
 * returns has an http or https scheme and a public key, host and project id that are not empty.
 * envelope_url relies on that, and on a path that begins and ends with a slash.
 */
#include "monitoring/dsn.h"

#include <algorithm>
#include <cctype>

namespace keyloft {
namespace {

AppError dsn_error(std::string_view what) {
  return AppError::message("invalid crash-report DSN: " + std::string(what));
}

// The test for empty text is needed because all_of is true for an empty range.
bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

std::string Dsn::envelope_url() const {
  std::string url = scheme + "://" + host;
  if (!port.empty()) url += ":" + port;
  return url + path + "api/" + project_id + "/envelope/";
}

std::string Dsn::auth_header(std::string_view client) const {
  std::string header =
      "Sentry sentry_version=7, sentry_client=" + std::string(client) + ", sentry_key=" + public_key;
  if (!secret_key.empty()) header += ", sentry_secret=" + secret_key;
  return header;
}

Result<Dsn> parse_dsn(std::string_view text) {
  // Blanks, controls and non-ASCII bytes would have to be escaped in an address.
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f) return dsn_error("unexpected character");
  }
  const size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return dsn_error("no scheme");
  Dsn dsn;
  dsn.scheme = std::string(text.substr(0, scheme_end));
  std::transform(dsn.scheme.begin(), dsn.scheme.end(), dsn.scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (dsn.scheme != "http" && dsn.scheme != "https") return dsn_error("scheme must be http or https");

  std::string_view rest = text.substr(scheme_end + 3);
  // A query or fragment says nothing about the endpoint.
  rest = rest.substr(0, rest.find_first_of("?#"));
  const size_t path_start = rest.find('/');
  if (path_start == std::string_view::npos) return dsn_error("no project id");
  const std::string_view authority = rest.substr(0, path_start);
  const std::string_view path = rest.substr(path_start);

  // The last "@" is taken, so one inside the keys stays with them.
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return dsn_error("no public key");
  const std::string_view user_info = authority.substr(0, at);
  const size_t colon = user_info.find(':');
  dsn.public_key = std::string(user_info.substr(0, colon));
  if (colon != std::string_view::npos) dsn.secret_key = std::string(user_info.substr(colon + 1));
  if (dsn.public_key.empty()) return dsn_error("no public key");

  std::string_view host_port = authority.substr(at + 1);
  std::string_view port;
  // An IPv6 host has colons of its own, so its port is looked for after the bracket: [::1]:80
  // gives host [::1] and port 80.
  if (!host_port.empty() && host_port.front() == '[') {
    const size_t close = host_port.find(']');
    if (close == std::string_view::npos) return dsn_error("unclosed IPv6 address");
    if (close + 1 < host_port.size()) {
      if (host_port[close + 1] != ':') return dsn_error("invalid port");
      port = host_port.substr(close + 2);
    }
    host_port = host_port.substr(0, close + 1);
  } else if (const size_t port_colon = host_port.rfind(':'); port_colon != std::string_view::npos) {
    port = host_port.substr(port_colon + 1);
    host_port = host_port.substr(0, port_colon);
  }
  if (host_port.empty() || host_port == "[]") return dsn_error("no host");
  if (!port.empty()) {
    // Digits and length are checked before stoul, which then cannot throw; 70000 passes both and
    // fails the range check.
    if (!all_digits(port) || port.size() > 5 || std::stoul(std::string(port)) == 0 ||
        std::stoul(std::string(port)) > 65535) {
      return dsn_error("invalid port");
    }
  }
  dsn.host = std::string(host_port);
  dsn.port = std::string(port);

  // "/a/42" gives path "/a/" and project 42, while "/42/" leaves the project empty and is refused.
  const size_t last_slash = path.rfind('/');
  dsn.path = std::string(path.substr(0, last_slash + 1));
  dsn.project_id = std::string(path.substr(last_slash + 1));
  if (dsn.project_id.empty()) return dsn_error("no project id");
  return dsn;
}

}  // namespace keyloft
