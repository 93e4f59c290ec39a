/*
 * Finds Brotli-compressed files in a sorted table and unpacks them when asked. Exact lookups go
 * through find, a binary search; serve_asset_request builds on it by trying several keys for one
 * request path, then unpacks the first hit and derives its content type from the key that matched.
 * The set holds only a view of the table and a list of hashes, and nothing unpacked is cached, so
 * each request pays for its own decompression.
 */
#include "lib/asset_set.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace keyloft {

namespace {

constexpr std::string_view kPageKey = "/index.html";

// The extension is stored without its dot and in lower case, because asset_mime_type compares it
// with a lowered copy; an entry with a capital letter would never match.
struct MimeType {
  std::string_view extension;
  std::string_view type;
};

// Extensions compared in lower case; the table covers what a built page
// and its media can hold.
constexpr std::array<MimeType, 22> kMimeTypes{{
    {"html", "text/html"},        {"htm", "text/html"},     {"js", "text/javascript"},
    {"mjs", "text/javascript"},   {"css", "text/css"},      {"json", "application/json"},
    {"map", "application/json"},  {"svg", "image/svg+xml"}, {"png", "image/png"},
    {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},   {"gif", "image/gif"},
    {"webp", "image/webp"},       {"avif", "image/avif"},   {"ico", "image/vnd.microsoft.icon"},
    {"webm", "video/webm"},       {"mp4", "video/mp4"},     {"woff", "font/woff"},
    {"woff2", "font/woff2"},      {"ttf", "font/ttf"},      {"txt", "text/plain"},
    {"wasm", "application/wasm"},
}};

}  // namespace

AssetSet::AssetSet(std::span<const AssetEntry> sorted_entries, std::vector<std::string> global_hashes)
    : entries_(sorted_entries), global_hashes_(std::move(global_hashes)) {}

// Depends on the table's byte order: in an unsorted table, the search could miss a key that is
// present. The result points into the table itself, not into the set.
const AssetEntry* AssetSet::find(std::string_view key) const {
  auto it =
      std::lower_bound(entries_.begin(), entries_.end(), key,
                       [](const AssetEntry& entry, std::string_view wanted) { return entry.key < wanted; });
  // lower_bound gives the first key not less than the wanted one, so it may be the end or a
  // different key. With "/a" and "/c" in the table, "/b" lands on "/c" and gives null.
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

Result<std::string> AssetSet::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (entry == nullptr) return AppError::not_found("asset");
  return brotli_decompress(entry->compressed);
}

std::vector<std::string> AssetSet::content_hashes(std::string_view /*page_key*/) const {
  return global_hashes_;
}

// The unpacked size is not known beforehand, so output is gathered chunk by chunk. Empty input
// fails, as the decoder asks for more input at once.
Result<std::string> brotli_decompress(std::string_view compressed) {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (decoder == nullptr) return AppError::message("invalid compressed asset");
  std::string out;
  std::array<uint8_t, 64 * 1024> chunk;
  // The decoder advances these two itself, so they are set once outside the loop, while the output
  // pair is reset to the whole chunk on each pass.
  size_t available_in = compressed.size();
  const auto* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // All input is handed over at the start, so a request for more input means a truncated stream;
  // it ends the loop and is reported as a failure below.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t available_out = chunk.size();
    uint8_t* next_out = chunk.data();
    result =
        BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
    // available_out is what the decoder left unused, so the difference is the number of bytes
    // written in this pass.
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
  }
  // Freed before the result is examined, so the success and failure returns both release it.
  BrotliDecoderDestroyInstance(decoder);
  // Trailing bytes after the stream mean the value is not what the build wrote.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) {
    return AppError::message("invalid compressed asset");
  }
  return out;
}

// The path is matched literally: no percent-decoding and no removal of a query happens here.
Result<ServedAsset> serve_asset_request(const AssetSet& assets, std::string_view path) {
  std::string relative(path.empty() ? std::string_view("index.html") : path);
  // Only one slash is dropped. For "/" this leaves nothing, the key becomes "/", and the request
  // reaches the page through the last candidate.
  if (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
  const std::string key = "/" + relative;
  const std::string candidates[] = {key, key + ".html", key + "/index.html", std::string(kPageKey)};
  for (const std::string& candidate : candidates) {
    const AssetEntry* entry = assets.find(candidate);
    if (entry == nullptr) continue;
    // A matching entry that does not unpack returns its error at once; later candidates are not
    // tried, so damage is not hidden behind the page.
    KL_ASSIGN_OR_RETURN(std::string bytes, brotli_decompress(entry->compressed));
    // The type comes from the candidate, not the request: "/about" answered by "/about.html" is
    // text/html.
    return ServedAsset{candidate, std::move(bytes), asset_mime_type(candidate)};
  }
  return AppError::not_found("asset");
}

std::string_view asset_mime_type(std::string_view key) {
  // Only the last path segment counts, so a dot in a folder name is not taken for an extension.
  const size_t slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  // The last dot decides, so "app.min.js" gives "js". A name ending in a dot gives an empty
  // extension, which matches no table entry.
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string extension(name.substr(dot + 1));
    for (char& c : extension) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    for (const MimeType& mime : kMimeTypes) {
      if (mime.extension == extension) return mime.type;
    }
  }
  return "application/octet-stream";
}

}  // namespace keyloft
