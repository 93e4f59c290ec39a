#include "shared/random_bytes.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <atomic>
#include <cstring>

namespace keyloft {

namespace {

// Moves on in each child that fork() makes: a pool filled before it holds
// the same bytes as its copy in the parent.
std::atomic<unsigned> fork_generation{0};
// Whether the generation moves on in every child, so that pools may serve.
std::atomic<bool> pools_serve{false};

void on_fork_child() {
  fork_generation.fetch_add(1, std::memory_order_relaxed);
}

bool draw_from_source(std::span<unsigned char> out) {
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

struct Pool {
  static constexpr std::size_t kBytes = 4096;
  std::array<unsigned char, kBytes> bytes{};
  std::size_t next = kBytes;
  unsigned generation = 0;

  ~Pool() { OPENSSL_cleanse(bytes.data(), bytes.size()); }

  bool refill() {
    if (!draw_from_source(bytes)) {
      next = kBytes;
      return false;
    }
    next = 0;
    generation = fork_generation.load(std::memory_order_relaxed);
    return true;
  }
};

}  // namespace

bool pool_random_bytes(bool (*run_in_fork_child)(void (*callback)())) {
  static const bool watching_forks = [&] {
    const bool watching = run_in_fork_child(on_fork_child);
    pools_serve.store(watching, std::memory_order_release);
    return watching;
  }();
  return watching_forks;
}

bool random_bytes(std::span<unsigned char> out) {
  if (!pools_serve.load(std::memory_order_acquire)) return draw_from_source(out);
  thread_local Pool pool;
  if (pool.generation != fork_generation.load(std::memory_order_relaxed)) pool.next = Pool::kBytes;
  // A draw larger than the pool goes to the source directly.
  if (out.size() > Pool::kBytes) return draw_from_source(out);
  if (Pool::kBytes - pool.next < out.size() && !pool.refill()) return false;
  std::memcpy(out.data(), pool.bytes.data() + pool.next, out.size());
  pool.next += out.size();
  return true;
}

}  // namespace keyloft
