#include "fixtures.h"

#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace keyloft::bench {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kTargetBytes = 1 << 20;
const char* const kModes[] = {".env", ".env.local", ".env.example", ".env.production", ".env.test"};

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

std::string env_file_1mb() {
  std::string text;
  text.reserve(kTargetBytes + 256);
  std::uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  for (std::size_t i = 0; text.size() < kTargetBytes; ++i) {
    const std::string key = "SERVICE_" + std::to_string(i) + "_TOKEN";
    switch (next() % 20) {
      case 0: text += "# settings for service " + std::to_string(i) + "\n"; break;
      case 1: text += "\n"; break;
      case 2:
        text += "export " + key + "=\"quoted value with spaces " + std::to_string(next()) + "\"\n";
        break;
      case 3: text += key + "='single' # inline comment\n"; break;
      case 4: text += key + "=changeme\r\n"; break;
      case 5:
        text += "  " + key + " = https://user:pass@example.com/db?x=" + std::to_string(next()) + "  \n";
        break;
      case 6: text += "not a key value line\n"; break;
      case 7: text += "SERVICE_" + std::to_string(i / 2) + "_TOKEN=repeated\n"; break;
      default: text += key + "=sk_live_" + std::to_string(next()) + std::to_string(next()) + "\n"; break;
    }
  }
  return text;
}

std::string plain_env_file(int keys, int salt) {
  std::string text = "# generated\n";
  for (int k = 0; k < keys; ++k) {
    text += "KEY_" + std::to_string(k) + "=value-" + std::to_string(salt) + "-" + std::to_string(k) +
            (k % 10 == 0 ? "" : "-secret") + "\n";
  }
  return text;
}

namespace {

// The key names of mixed_env_file, by number.
std::string mixed_key(int k) {
  static const char* const kKinds[] = {"PORT",        "ENABLED",    "DATABASE_URL",   "API_TOKEN",
                                       "SIGNING_KEY", "GREETING",   "WEBHOOK_SECRET", "PASSWORD",
                                       "TIMEOUT_MS",  "PUBLIC_URL", "CLIENT_ID",      "REGION"};
  return "SERVICE_" + std::to_string(k / 12) + "_" + kKinds[k % 12];
}

// The value of key `k` in its `round`-th form.
std::string mixed_value(int k, int round) {
  std::uint32_t state = static_cast<std::uint32_t>(k) * 2654435761u + static_cast<std::uint32_t>(round);
  auto hex = [&state](int digits) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < digits; ++i) {
      state = state * 1103515245u + 12345u;
      text.push_back(kDigits[(state >> 16) & 15]);
    }
    return text;
  };
  const std::string n = std::to_string(k);
  switch (k % 12) {
    case 0: return std::to_string(3000 + k % 5000);
    case 1: return k % 24 == 1 ? "false" : "true";
    case 2:
      return "postgres://app_" + n + ":" + hex(16) + "@db-" + n + ".internal:5432/app_" + n +
             "?sslmode=require";
    case 3: return "sk_live_" + hex(40);
    case 4: return hex(256);
    case 5: return "\"Welcome back to service " + n + ", " + hex(6) + "\"";
    case 6: return k % 48 == 6 ? "" : "whsec_" + hex(32) + " # rotated every quarter";
    case 7: return k % 36 == 7 ? "changeme" : "'" + hex(12) + "!pw'";
    case 8: return std::to_string(1000 * (1 + k % 30));
    case 9: return "https://service-" + n + ".example.com/api/v2";
    case 10: return hex(8) + "-" + hex(4) + "-" + hex(4) + "-" + hex(12);
    default: return k % 2 == 0 ? "eu-west-1" : "us-east-2";
  }
}

}  // namespace

std::string mixed_env_file(int keys) {
  std::string text = "# Local settings of the services; do not commit.\n";
  for (int k = 0; k < keys; ++k) {
    if (k % 12 == 0) {
      if (k > 0) text += "\n";
      text += "# service " + std::to_string(k / 12) + "\n";
    }
    text += (k % 25 == 3 ? "export " : "") + mixed_key(k) + "=" + mixed_value(k, 0) + "\n";
  }
  // Definitions that override earlier ones, as a file that grew by hand has.
  text += "\n# overrides\n";
  for (const int k : {1, keys / 2, keys - 4}) text += mixed_key(k) + "=" + mixed_value(k, 1) + "\n";
  return text;
}

std::string mixed_env_example(int keys) {
  std::string text = "# Copy to .env and fill in.\n";
  for (int k = 0; k < keys; ++k) text += mixed_key(k) + "=" + (k % 3 == 0 ? "" : "your-value-here") + "\n";
  return text;
}

void write_large_project(const fs::path& root) {
  for (int i = 0; i < kLargeEnvFiles; ++i) {
    write_file(root / ("service" + std::to_string(i / 5)) / kModes[i % 5],
               plain_env_file(kKeysPerLargeFile, i));
  }
}

void write_huge_env_project(const fs::path& root) {
  write_file(root / ".env", plain_env_file(kHugeFileKeys, 7));
}

void write_stored_project(const fs::path& root, int project) {
  constexpr int kFiles = 5;
  constexpr int kKeysPerFile = kEntriesPerStoredProject / kFiles;
  static const char* const kSharedNames[] = {"DATABASE_URL", "NODE_ENV",   "LOG_LEVEL", "PORT",
                                             "API_BASE_URL", "SENTRY_DSN", "REDIS_URL", "SMTP_HOST",
                                             "JWT_SECRET",   "CACHE_TTL"};
  constexpr int kShared = static_cast<int>(std::size(kSharedNames));
  const std::string own = "P" + std::to_string(project) + "_";
  for (int f = 0; f < kFiles; ++f) {
    std::string text = "# project " + std::to_string(project) + "\n";
    for (int k = 0; k < kKeysPerFile; ++k) {
      std::string name;
      if (k < kShared) {
        name = kSharedNames[k];
      } else if (k == kShared) {
        name = own + "DATABASE_REPLICA";
      } else if (k == kShared + 1 && f == 0) {
        name = own + "DATABASE_ADMIN";
      } else if (k == kShared + 2 && f == 0 && project % 2 == 0) {
        name = own + "STRIPE_KEY";
      } else {
        name = own + "SERVICE_" + std::to_string(k) + "_TOKEN";
      }
      text += name + "=value-" + std::to_string(project) + "-" + std::to_string(f) + "-" + std::to_string(k);
      text += "\n";
    }
    write_file(root / kModes[f], text);
  }
}

ScratchFolder::ScratchFolder(const std::string& stem) {
  std::string pattern = (fs::temp_directory_path() / ("keyloft-" + stem + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder");
  path_ = fs::canonical(pattern);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

ScratchTree::ScratchTree(const std::string& stem, const GroupedTree& shape, const FillTreeFolder& fill)
    : scratch_(stem), root_(scratch_.path() / "project") {
  auto make = [&fill](const fs::path& folder, TreeFolder kind, int number) {
    fs::create_directories(folder);
    fill(folder, kind, number);
  };
  for (int g = 0; g < shape.groups; ++g) {
    const fs::path group = root_ / ("group" + std::to_string(g));
    make(group, TreeFolder::group, 0);
    for (int p = 0; p < shape.parts; ++p) make(group / ("part" + std::to_string(p)), TreeFolder::part, p);
    for (int l = 0; l < shape.leaves; ++l) {
      make(group / ("part" + std::to_string(l % shape.parts)) / ("leaf" + std::to_string(l)),
           TreeFolder::leaf, l);
    }
    make(group / "node_modules", TreeFolder::node_modules, 0);
    for (int k = 0; k < shape.packages; ++k) {
      make(group / "node_modules" / ("pkg" + std::to_string(k)), TreeFolder::package, k);
    }
  }
}

void write_fixtures(const fs::path& folder) {
  write_file(folder / "env-1mb.env", env_file_1mb());
  write_large_project(folder / "large-project");
  write_huge_env_project(folder / "huge-project");
  for (int p = 0; p < kStoredProjects; ++p) {
    write_stored_project(folder / "stored-projects" / ("project" + std::to_string(p)), p);
  }
}

std::optional<std::size_t> count_output_lines(const std::string& command) {
  FILE* output = ::popen(command.c_str(), "r");
  if (output == nullptr) return std::nullopt;
  char line[4096];
  std::size_t lines = 0;
  while (::fgets(line, sizeof line, output) != nullptr) ++lines;
  if (::pclose(output) != 0) return std::nullopt;
  return lines;
}

}  // namespace keyloft::bench
