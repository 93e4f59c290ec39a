/*
 * Answers page requests for the application's scheme from an asset set. Registration hands WebKit
 * a pointer to the set, which comes back as the data of each request; the callback unescapes the
 * path, looks the asset up, and finishes the request with either an error or a 200 response whose
 * stream reads the bytes in place.
 */
#include "shell/app_scheme.h"

#include <libsoup/soup.h>

#include <string>
#include <utility>

#include "shell/channel/page_bridge.h"

namespace keyloft {

namespace {

// Runs when the last reference to the GBytes goes, which may be after answer_request has returned.
void free_string(gpointer data) {
  delete static_cast<std::string*>(data);
}

void answer_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* assets = static_cast<const AssetSet*>(data);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  // Keys are plain paths; a path that does not unescape is looked up as sent
  // and so falls back to the page.
  gchar* decoded = g_uri_unescape_string(raw_path != nullptr ? raw_path : "", nullptr);
  Result<ServedAsset> served =
      serve_asset_request(*assets, decoded != nullptr ? decoded : (raw_path ? raw_path : ""));
  g_free(decoded);
  if (!served.ok()) {
    // Finishing with an error leaves the GError with the caller, so it is freed here.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, served.error().display().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }

  // The bytes move to a string on the heap because the stream may be read after this function
  // returns. GBytes wraps that string without copying it and deletes it through free_string.
  auto* body = new std::string(std::move(served.value().bytes));
  const gsize size = body->size();
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), size, free_string, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  const std::string mime(served.value().mime_type);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only the references made here; the request keeps the response, which keeps the
  // stream and its bytes, for as long as they are needed.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const AssetSet& assets) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  // The cast only fits the callback's untyped pointer: answer_request reads the set as const. The
  // null destroy function leaves ownership with the caller.
  webkit_web_context_register_uri_scheme(context, kAppScheme, answer_request, const_cast<AssetSet*>(&assets),
                                         nullptr);
}

}  // namespace keyloft
