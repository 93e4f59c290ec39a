// The self-update from the signed release feed: reading the release
// manifest, deciding whether it offers a newer version, downloading the new
// program file into a private temporary file beside the installed one,
// verifying it there and putting it in place of the installed one. GTK-free,
// so tests drive it against loopback servers.
//
// The manifest, at the configured address:
//   {"version": "2.1.0", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
// where `signature` is the Base64 text of a minisign signature file over the
// downloaded bytes, which are the new program file itself.
//
// Addresses (the manifest's and the download's) must be https; plain http is
// spoken only to loopback addresses, so that tests can serve a feed. A
// redirect may lead to https only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/atomic_file.h"
#include "shared/app_error.h"

namespace keyloft {

// The feed as the application is configured: the manifest address and the
// Base64 text of the minisign public key file. Either blank: every check
// fails as one whose feed cannot be reached.
struct UpdateFeedSettings {
  std::string endpoint;
  std::string pubkey;
};

// The platform's key in the manifest's `platforms` ("linux-x86_64").
std::string_view update_platform_key();

// An update that the feed offers.
struct UpdateOffer {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;     // when the feed gives them as text
  std::optional<std::string> pub_date;  // when the feed gives it as text
  std::string url;
  std::string signature;
};

// Asks the feed. None when it offers no version higher than
// `current_version`. The whole check ends within `time_limit`. Fails with a
// Message: the feed not configured or not reachable, an address that is not
// https (or loopback http), an HTTP status other than 2xx, a manifest that
// is not JSON or lacks a field (read_update_manifest), a version that is not
// semantic. A set `abandon` turning true ends it early.
Result<std::optional<UpdateOffer>> check_for_update(const UpdateFeedSettings& feed,
                                                    std::string_view current_version,
                                                    std::chrono::milliseconds time_limit,
                                                    const std::atomic<bool>* abandon = nullptr);

// Reads the manifest text `text`: none when it offers no version higher than
// `current_version` (itself semantic), else the offer.
Result<std::optional<UpdateOffer>> read_update_manifest(std::string_view text,
                                                        std::string_view current_version);

// What the download tells while it runs, on the downloading thread.
struct DownloadObserver {
  // Once, when the transfer starts: the announced length, when there is one.
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  // For every received chunk.
  std::function<void(std::size_t chunk_length)> chunk;
};

// The largest program file that a download accepts.
inline constexpr std::uint64_t kMaxUpdateBytes = 512ull << 20;

// What ends a download that the caller gives no time limit: one that comes
// slower than `min_bytes_per_second` for `slow_for` (a stalled or trickling
// server) fails, and so does one that a set `abandon` turns true while it runs.
struct DownloadLimits {
  std::uint64_t max_bytes = kMaxUpdateBytes;
  std::uint64_t min_bytes_per_second = 1024;
  std::chrono::seconds slow_for{30};
  const std::atomic<bool>* abandon = nullptr;
};

// The new program file, its signature verified against the feed's key: held
// in a private temporary file beside the program until it is installed or
// dropped (which leaves nothing behind).
struct VerifiedUpdate {
  std::string version;
  AtomicReplacement file;
};

// Downloads `offer` into a temporary file beside `program` and verifies its
// signature over what the file holds. The key and the signature are read
// first: without them nothing is downloaded. Fails with a Message on a
// transfer error, a body shorter or longer than announced or above
// `limits.max_bytes`, one that comes too slowly, a malformed key or
// signature, another key's signature or one that does not match, or with
// the Io error of the temporary file; the temporary file is then gone and
// the program untouched.
Result<VerifiedUpdate> download_update(const UpdateFeedSettings& feed, const UpdateOffer& offer,
                                       const std::filesystem::path& program, const DownloadObserver& observer,
                                       const DownloadLimits& limits = {});

// Puts the verified program file in place of the program: with the
// program's permission bits, flushed, then renamed over it. On failure the
// program file is unchanged and the download is gone.
Status install_update(VerifiedUpdate update);

}  // namespace keyloft
