// Reads arbitrary text as the release manifest: it must never crash, an
// offer must carry a semantic version higher than the running one, and
// whatever it answers must not change when the same text is read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/update_feed.h"
#include "shared/semantic_version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keyloft;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view kRunning = "2.0.1";
  Result<std::optional<UpdateOffer>> offer = read_update_manifest(text, kRunning);
  Result<std::optional<UpdateOffer>> again = read_update_manifest(text, kRunning);
  if (offer.ok() != again.ok()) std::abort();
  if (!offer.ok()) {
    if (offer.error().display() != again.error().display()) std::abort();
    return 0;
  }
  if (!*offer) return 0;
  const std::optional<SemanticVersion> offered = parse_semantic_version((*offer)->version);
  if (!offered || compare_semantic_versions(*offered, *parse_semantic_version(kRunning)) <= 0) std::abort();
  if ((*offer)->current_version != kRunning || !*again || (*again)->url != (*offer)->url) std::abort();
  return 0;
}
