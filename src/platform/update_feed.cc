/*
 * Fetches the release manifest with libcurl, decides whether it offers a higher version, and
 * streams the offered program into a temporary file whose signature is checked before the
 * installed one is replaced. The check and the download share fetch and differ in the sink they
 * give it: one appends to a string, the other to an AtomicReplacement. A Transfer on fetch's stack
 * carries counts and refusal reasons from the curl callback to the code after the transfer, which
 * turns them into messages. The calls go in order: check_for_update yields an UpdateOffer,
 * download_update makes a VerifiedUpdate of it, and install_update commits that.
 */
#include "platform/update_feed.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstring>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/atomic_file.h"
#include "platform/http_client.h"
#include "platform/minisign.h"
#include "shared/semantic_version.h"

namespace keyloft {

namespace {

constexpr std::chrono::milliseconds kConnectLimit{15'000};
// Five redirects are followed and a sixth ends the transfer. It is a long because curl_easy_setopt
// is variadic and reads this option as one.
constexpr long kMaxRedirects = 5;
// The manifest is small; anything far larger is not one.
constexpr std::uint64_t kMaxManifestBytes = 1u << 20;

// Accepts address literals only and resolves no name, so "localhost" is refused: what a name leads
// to is not fixed by its text.
bool is_loopback_host(std::string host) {
  // curl hands out an IPv6 host in its brackets, which inet_pton does not take: "[::1]" becomes
  // "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return ::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// https anywhere; http only to this machine.
Status check_address(const std::string& url, std::string_view what) {
  const AppError invalid = AppError::message(std::string(what) + " is not a valid https address");
  // Parsed by curl's own URL reader, so the host judged here is read by the same library that will
  // connect to it.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return invalid;
  char* scheme = nullptr;
  char* host = nullptr;
  const bool parts = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                     curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK;
  // Copied before the buffers go back to curl. On a failed lookup a pointer may still be null,
  // which a std::string must not be built from, hence the empty text.
  const std::string scheme_text = parts ? scheme : "";
  const std::string host_text = parts ? host : "";
  curl_free(scheme);
  curl_free(host);
  if (!parts) return invalid;
  if (scheme_text == "https") return {};
  if (scheme_text == "http" && is_loopback_host(host_text)) return {};
  return invalid;
}

// The state of one curl_easy_perform. A curl write callback can answer only with a byte count, so
// receive leaves its reason in too_large, beyond_announced or sink_failure, and fetch reads it
// once the transfer is over.
struct Transfer {
  CURL* curl = nullptr;
  const DownloadObserver* observer = nullptr;
  std::uint64_t max_bytes = 0;
  // Takes each piece as it arrives.
  const std::function<Status(std::string_view)>* sink = nullptr;
  // Counts the bytes the sink has accepted; a refused piece is not in it.
  std::uint64_t received = 0;
  bool started = false;
  std::optional<std::uint64_t> announced;
  bool too_large = false;
  bool beyond_announced = false;
  std::optional<AppError> sink_failure;
};

// Runs for each piece and once more after a good transfer, and the flag makes the later calls do
// nothing. The length can be asked for only now because it comes with the response headers.
void announce_start(Transfer& transfer) {
  if (transfer.started) return;
  transfer.started = true;
  curl_off_t length = -1;
  // curl reports -1 when the server gave no length, as with a chunked body; `announced` then stays
  // empty and the length checks are skipped.
  if (curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length >= 0) {
    transfer.announced = static_cast<std::uint64_t>(length);
  }
  if (transfer.observer != nullptr && transfer.observer->started)
    transfer.observer->started(transfer.announced);
}

// Any return other than the piece's length makes curl end the transfer with a write error. The
// limits are checked before the sink is called, so bytes past them never reach the file.
size_t receive(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  announce_start(transfer);
  if (transfer.announced && *transfer.announced > transfer.max_bytes) {
    transfer.too_large = true;
    return 0;
  }
  // The piece that crosses the line is refused whole: with 10 bytes announced and 8 received, a
  // piece of 3 makes 11 and none of it is kept.
  if (transfer.announced && transfer.received + length > *transfer.announced) {
    transfer.beyond_announced = true;
    return 0;
  }
  // Needs no announced length, so it bounds a chunked body as well.
  if (transfer.received + length > transfer.max_bytes) {
    transfer.too_large = true;
    return 0;
  }
  // The sink's own error is kept, so that a failed write to the temporary file is reported as such
  // and not as curl's general write error.
  if (Status taken = (*transfer.sink)(std::string_view(data, length)); !taken.ok()) {
    transfer.sink_failure = std::move(taken).error();
    return 0;
  }
  transfer.received += length;
  if (transfer.observer != nullptr && transfer.observer->chunk) transfer.observer->chunk(length);
  return length;
}

// A nonzero answer makes curl stop with CURLE_ABORTED_BY_CALLBACK. curl calls this while no data
// moves too, so a silent server does not keep an abandoned transfer alive.
int abandon_when_asked(void* abandon, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(abandon)->load() ? 1 : 0;
}

// GETs `url`, handing its body to `sink` piece by piece. `time_limit` bounds
// the whole transfer (zero: none); one that comes slower than the floor of
// `limits` for its time fails either way. `what` names the thing in failure
// texts.
Status fetch(const std::string& url, std::string_view what, std::chrono::milliseconds time_limit,
             const DownloadLimits& limits, const DownloadObserver* observer,
             const std::function<Status(std::string_view)>& sink) {
  KL_TRY(check_address(url, what));
  HttpTransfer curl = new_http_transfer(url, kConnectLimit);
  if (!curl) return AppError::message(std::string(what) + " could not be fetched: out of memory");
  Transfer transfer;
  transfer.curl = curl.get();
  transfer.observer = observer;
  transfer.max_bytes = limits.max_bytes;
  transfer.sink = &sink;
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  // check_address has seen only the first address, so this option alone holds redirects to https.
  // It also stops a loopback http feed from redirecting to http.
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  // A status of 400 or above ends the transfer with CURLE_HTTP_RETURNED_ERROR, so the server's
  // error page does not reach the sink.
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  // A length announced past the limit is refused with the headers, before
  // any wait for a body.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  if (time_limit.count() > 0)
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit.count()));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.min_bytes_per_second));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.slow_for.count()));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, receive);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  // curl calls the progress function only with NOPROGRESS turned off. The const_cast is there
  // because the option takes a plain void pointer; the callback only loads the flag.
  if (limits.abandon != nullptr) {
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, abandon_when_asked);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(limits.abandon));
  }
  const auto begun = std::chrono::steady_clock::now();
  const CURLcode code = curl_easy_perform(handle);

  // The transfer's own notes are looked at before curl's code: after a refusal in receive the code
  // says only that writing failed.
  const std::string prefix = std::string(what) + " could not be fetched: ";
  if (transfer.sink_failure) return std::move(*transfer.sink_failure);
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
    return AppError::message(std::string(what) + " is larger than the limit");
  if (transfer.beyond_announced) return AppError::message(std::string(what) + " is larger than announced");
  if (code == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return AppError::message(prefix + "the server answered HTTP " + std::to_string(status));
  }
  if (code == CURLE_PARTIAL_FILE)
    return AppError::message(std::string(what) + " ended before all its bytes arrived");
  if (code == CURLE_OPERATION_TIMEDOUT) {
    // curl says only that one of its two timers ended the transfer, and its
    // own clock may end the caller's limit a little before ours reads it as
    // passed. The rate floor can end a transfer only after `slow_for` of it,
    // so before that, or with a limit no longer than that, it was the limit.
    const auto elapsed = std::chrono::steady_clock::now() - begun;
    // With a limit of 5 s and a floor of 30 s the first test settles it. With a limit of 60 s, an
    // end at 40 s passes none of the three and is the floor's, while one at 60 s is the limit's.
    if (time_limit.count() > 0 &&
        (time_limit <= limits.slow_for || elapsed < limits.slow_for || elapsed >= time_limit)) {
      return AppError::message(prefix + "no answer within the time limit");
    }
    return AppError::message(prefix + "it came slower than " + std::to_string(limits.min_bytes_per_second) +
                             " bytes a second for " + std::to_string(limits.slow_for.count()) + " seconds");
  }
  if (code == CURLE_ABORTED_BY_CALLBACK) return AppError::message(prefix + "the transfer was abandoned");
  if (code == CURLE_UNSUPPORTED_PROTOCOL) {
    return AppError::message(prefix + "it was redirected to an address that is not https");
  }
  if (code == CURLE_TOO_MANY_REDIRECTS) return AppError::message(prefix + "too many redirects");
  if (code != CURLE_OK) {
    // curl fills error_text only when it has details to give, so the general text for the code
    // stands in for an empty one.
    return AppError::message(prefix + (error_text[0] != '\0' ? error_text : curl_easy_strerror(code)));
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // FAILONERROR lets statuses below 400 through, so a 304, or a 302 that names no Location,
  // arrives here as CURLE_OK.
  if (status < 200 || status > 299) {
    return AppError::message(prefix + "the server answered HTTP " + std::to_string(status));
  }
  // An empty body may never have called receive; the observer still hears of the start, and the
  // announced length is known for the comparison below.
  announce_start(transfer);
  if (transfer.announced && transfer.received != *transfer.announced) {
    return AppError::message(std::string(what) + " ended before all its bytes arrived");
  }
  return {};
}

// `where` is the path put before the key in the message: "platforms.linux-x86_64." and "url" read
// as one name. A value of another type fails like a missing one.
Result<std::string> manifest_text(const nlohmann::json& object, const char* key, const char* where) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) {
    return AppError::message(std::string("the update manifest lacks the text ") + where + key);
  }
  return found->get<std::string>();
}

// A value that is not text counts as absent, so odd notes or dates do not block an update.
std::optional<std::string> optional_text(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

}  // namespace

// The views point at string literals and so stay valid for the whole run. On another processor the
// key is "linux-unknown", and a manifest without such an entry fails the check.
std::string_view update_platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

Result<std::optional<UpdateOffer>> check_for_update(const UpdateFeedSettings& feed,
                                                    std::string_view current_version,
                                                    std::chrono::milliseconds time_limit,
                                                    const std::atomic<bool>* abandon) {
  // The check itself makes no use of the key, but without one download_update would refuse
  // whatever was offered, so it fails here already.
  if (is_blank(feed.endpoint) || is_blank(feed.pubkey)) {
    return AppError::message("the update feed could not be fetched: no update feed is configured");
  }
  // read_update_manifest tests this again; testing it here saves a transfer whose result could not
  // be compared.
  if (!parse_semantic_version(current_version)) {
    return AppError::message("the running version is not a semantic version");
  }
  // Only the size and the flag are set. The default rate floor, 1024 bytes a second over 30
  // seconds, stays in force beside `time_limit`.
  DownloadLimits limits;
  limits.max_bytes = kMaxManifestBytes;
  limits.abandon = abandon;
  std::string text;
  const std::function<Status(std::string_view)> keep = [&text](std::string_view piece) -> Status {
    text.append(piece);
    return {};
  };
  KL_TRY(fetch(feed.endpoint, "the update feed", time_limit, limits, nullptr, keep));
  return read_update_manifest(text, current_version);
}

Result<std::optional<UpdateOffer>> read_update_manifest(std::string_view text,
                                                        std::string_view current_version) {
  const std::optional<SemanticVersion> current = parse_semantic_version(current_version);
  if (!current) return AppError::message("the running version is not a semantic version");
  // With exceptions off, a parse error gives a discarded value, which is not an object, so broken
  // JSON and a top-level array get the same message.
  const nlohmann::json manifest = nlohmann::json::parse(text, nullptr, false);
  if (!manifest.is_object()) return AppError::message("the update manifest is not a JSON object");
  KL_ASSIGN_OR_RETURN(std::string version, manifest_text(manifest, "version", ""));
  const std::optional<SemanticVersion> offered = parse_semantic_version(version);
  if (!offered)
    return AppError::message("the update manifest's version " + version + " is not a semantic version");
  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) {
    return AppError::message("the update manifest lacks the object platforms");
  }
  const std::string platform(update_platform_key());
  auto entry = platforms->find(platform);
  if (entry == platforms->end() || !entry->is_object()) {
    return AppError::message("the update manifest lacks the platform " + platform);
  }
  const std::string where = "platforms." + platform + ".";
  KL_ASSIGN_OR_RETURN(std::string url, manifest_text(*entry, "url", where.c_str()));
  KL_ASSIGN_OR_RETURN(std::string signature, manifest_text(*entry, "signature", where.c_str()));

  // Compared only after the fields were read, so a manifest with a missing url or signature fails
  // even when its version is not newer. The empty optional is a success that means no update.
  if (compare_semantic_versions(*offered, *current) <= 0) return std::optional<UpdateOffer>();
  return std::optional<UpdateOffer>(
      UpdateOffer{std::move(version), std::string(current_version), optional_text(manifest, "notes"),
                  optional_text(manifest, "pub_date"), std::move(url), std::move(signature)});
}

// Each early return destroys `file`, and the temporary file with it; only the last line hands it
// on to the caller.
Result<VerifiedUpdate> download_update(const UpdateFeedSettings& feed, const UpdateOffer& offer,
                                       const std::filesystem::path& program, const DownloadObserver& observer,
                                       const DownloadLimits& limits) {
  // Without a usable key and signature nothing is downloaded.
  KL_ASSIGN_OR_RETURN(MinisignPublicKey key, parse_minisign_public_key(feed.pubkey));
  KL_ASSIGN_OR_RETURN(MinisignSignature signature, parse_minisign_signature(offer.signature));
  // The body goes to disk as it arrives: a large one is never held in memory,
  // and one that is refused leaves nothing behind.
  KL_ASSIGN_OR_RETURN(AtomicReplacement file, AtomicReplacement::begin(program.string()));
  const std::function<Status(std::string_view)> write = [&file](std::string_view piece) {
    return file.append(piece);
  };
  // Zero means no overall limit, since a large program on a slow line may rightly take long. The
  // rate floor and the abandon flag in `limits` still end it.
  KL_TRY(fetch(offer.url, "the update download", std::chrono::milliseconds(0), limits, &observer, write));

  // What is checked is what the file holds, read back from it.
  if (signature.prehashed) {
    // The signature covers a digest of the file, which can be built piece by piece, so even here
    // the program is not held in memory whole.
    MinisignPrehash prehash;
    KL_TRY(file.read_back([&prehash](std::string_view piece) { prehash.update(piece); }));
    KL_TRY(verify_minisign_prehashed(key, signature, prehash.finish()));
  } else {
    // The older form signs the bytes themselves, and verify_minisign wants them in one view.
    KL_TRY(file.with_whole_content(
        [&](std::string_view whole) { return verify_minisign(key, signature, whole); }));
  }
  return VerifiedUpdate{offer.version, std::move(file)};
}

// Takes the update by value, so it is used up either way: after a failure there is no verified
// file left to commit again.
Status install_update(VerifiedUpdate update) {
  // An empty file can carry a valid signature too, and would leave the user with no program.
  if (update.file.size() == 0) return AppError::message("the update is empty");
  return update.file.commit();
}

}  // namespace keyloft
