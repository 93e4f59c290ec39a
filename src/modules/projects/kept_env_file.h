// A stored env file that a scan moved aside rather than overwrite: it had
// never been read from disk (a bundle brought it), so its values lived only
// in the workspace, and the file that came to stand at its path held other
// entries. The scan keeps the stored file under a new name and takes the
// disk file in at the path; the window tells the user both names.
#pragma once

#include <string>
#include <type_traits>

#include "shared/json/json_layout.h"

namespace keyloft {

struct KeptEnvFile {
  // Where the file on disk was taken in ("/"-separated, as the scanner gives it).
  std::string relative_path;
  // Where the stored file, its entries, values and ids, now is.
  std::string kept_path;

  bool operator==(const KeptEnvFile&) const = default;
};
constexpr auto json_layout(std::type_identity<KeptEnvFile>) {
  using R = KeptEnvFile;
  return json_record<R>("KeptEnvFile", json_field("relative_path", &R::relative_path),
                        json_field("kept_path", &R::kept_path));
}

}  // namespace keyloft
