// Rows of the workspace database as text, for tests that check what was stored.
#pragma once

#include <string>
#include <vector>

#include "modules/database/connection.h"

namespace keyloft {

using DatabaseRows = std::vector<std::vector<std::string>>;

// Every row `sql` answers, each column as text and NULL as "NULL"; a query
// that does not prepare fails the test and answers no rows.
DatabaseRows query_rows(Connection& db, const std::string& sql);

}  // namespace keyloft
