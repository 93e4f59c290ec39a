/*
 * Each opener hands the Result of its open to a shared helper, which records a nonfatal test
 * failure and returns null on error, so the test runs on and must check the pointer.
 */
#include "support/memory_database.h"

#include <gtest/gtest.h>

#include <utility>

#include "modules/database/schema.h"

namespace keyloft {

namespace {

std::unique_ptr<Connection> opened_or_failure(Result<std::unique_ptr<Connection>> opened) {
  if (!opened.ok()) {
    ADD_FAILURE() << "cannot open a database in memory: " << opened.error().diagnostic();
    return nullptr;
  }
  return std::move(opened).value();
}

}  // namespace

std::unique_ptr<Connection> open_memory_database() {
  return opened_or_failure(Connection::open(":memory:"));
}

std::unique_ptr<Connection> open_memory_workspace_database() {
  return opened_or_failure(open_workspace_database(":memory:"));
}

}  // namespace keyloft
