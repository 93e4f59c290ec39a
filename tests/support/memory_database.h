// Databases in memory for tests that need no file: nothing to clean up, and
// each open is a database of its own.
#pragma once

#include <memory>

#include "modules/database/connection.h"

namespace keyloft {

// An empty database in memory, no schema in it. Fails the test and answers
// null when it cannot be opened.
std::unique_ptr<Connection> open_memory_database();

// A workspace database in memory: the schema in place, no project in it.
// Fails the test with the reason and answers null when it cannot be opened.
std::unique_ptr<Connection> open_memory_workspace_database();

}  // namespace keyloft
