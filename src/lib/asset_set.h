// The interface files built into the program: every file of the built web
// interface, Brotli-compressed when the program was built, looked up by its
// exact key and decompressed on each request, and the rule by which the
// application's scheme turns a request path into one of them.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/app_error.h"

namespace keyloft {

// One embedded file: its key (the path below the interface folder, rooted
// with "/", forward slashes) and its Brotli-compressed bytes.
struct AssetEntry {
  std::string_view key;
  std::string_view compressed;
};

// A read-only view of the embedded table. The entries must be sorted by key
// in byte order with no key twice (the build tool writes them so) and must
// outlive the set; lookups may run on any thread without locking.
class AssetSet {
 public:
  AssetSet() = default;
  // `global_hashes` are content-security-policy sources ("'sha256-...'")
  // that apply to every page.
  AssetSet(std::span<const AssetEntry> sorted_entries, std::vector<std::string> global_hashes);

  // The entry whose key equals `key` byte for byte, or null.
  const AssetEntry* find(std::string_view key) const;
  // The decompressed bytes of the entry `key`, as a new buffer. NotFound
  // ("not found: asset") when no entry has that key; Message when the stored
  // bytes are not valid Brotli data (a fault of the build).
  Result<std::string> get(std::string_view key) const;
  // Every entry, in key order.
  std::span<const AssetEntry> list() const { return entries_; }
  // The global hashes followed by those of `page_key`; pages have none of
  // their own.
  std::vector<std::string> content_hashes(std::string_view page_key) const;

 private:
  std::span<const AssetEntry> entries_;
  std::vector<std::string> global_hashes_;
};

// Decompresses one Brotli stream; Message "invalid compressed asset" when
// `compressed` is not one complete valid stream.
Result<std::string> brotli_decompress(std::string_view compressed);

// What the application's scheme answers for one request.
struct ServedAsset {
  std::string key;  // the entry that answered
  std::string bytes;
  std::string_view mime_type;
};

// Answers a request path of the application's scheme: an empty path means
// "index.html", a leading "/" is dropped, and the key rooted with "/" is
// looked up, then with ".html" appended, then with "/index.html" appended,
// and finally "/index.html" itself, so a path that names no file gets the
// page. Fails only when the table has no page or an entry does not
// decompress.
Result<ServedAsset> serve_asset_request(const AssetSet& assets, std::string_view path);

// The content type for a key's file extension ("text/javascript" for ".js",
// "application/octet-stream" when unknown).
std::string_view asset_mime_type(std::string_view key);

}  // namespace keyloft
