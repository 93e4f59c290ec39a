/*
 * Exercises the lock helpers on a state over an in-memory database: first that a key copy outlives
 * the slot's key, then that an exception thrown under a guard poisons that slot alone. Poisoning
 * is permanent, so each test builds its own state.
 */
#include "shared/app_state.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/memory_database.h"

namespace keyloft {
namespace {

std::unique_ptr<AppState> memory_state() {
  return std::make_unique<AppState>(open_memory_database());
}

TEST(AppState, KeySlotCopiesAreIndependent) {
  auto state = memory_state();
  auto missing = current_workspace_key(*state);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "workspace is locked");
  EXPECT_FALSE(is_workspace_unlocked(*state).value());

  **lock_workspace_key(*state) = SecretBuffer(std::string(32, 'k'));
  // Copied before the reset below, so the later comparison shows that emptying the slot leaves the
  // copy intact.
  SecretBuffer copy = current_workspace_key(*state).value();
  EXPECT_TRUE(is_workspace_unlocked(*state).value());
  (*lock_workspace_key(*state))->reset();
  EXPECT_EQ(copy.view(), std::string(32, 'k'));
  EXPECT_FALSE(is_workspace_unlocked(*state).value());
}

TEST(AppState, AnAbnormalStopPoisonsOnlyTheLockItHeld) {
  auto state = memory_state();
  **lock_workspace_key(*state) = SecretBuffer(std::string(32, 'k'));
  // The guard is a local of the block, so the throw destroys it during unwinding, which is what
  // sets the poisoned mark.
  EXPECT_THROW(
      {
        auto guard = lock_database(*state);
        throw std::runtime_error("stop");
      },
      std::runtime_error);
  // The second attempt shows that the mark stays, and that a refused lock releases the mutex;
  // otherwise this call would block.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto again = lock_database(*state);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().display(), "database lock poisoned");
  }
  // The key slot has its own mutex and mark, so it still works until the next block poisons it
  // too.
  EXPECT_TRUE(current_workspace_key(*state).ok());

  EXPECT_THROW(
      {
        auto guard = lock_workspace_key(*state);
        throw std::runtime_error("stop");
      },
      std::runtime_error);
  EXPECT_EQ(current_workspace_key(*state).error().display(), "workspace lock poisoned");
  EXPECT_EQ(is_workspace_unlocked(*state).error().display(), "workspace lock poisoned");
}

}  // namespace
}  // namespace keyloft
