/*
 * Runs one SQL query to its end and copies each row out as strings, reporting a failed prepare or
 * step as a test failure that lets the test go on.
 */
#include "support/database_rows.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <utility>

namespace keyloft {

DatabaseRows query_rows(Connection& db, const std::string& sql) {
  DatabaseRows rows;
  Result<Statement> statement = db.prepare(sql);
  EXPECT_TRUE(statement.ok()) << sql;
  if (!statement.ok()) return rows;
  for (;;) {
    Result<bool> has_row = statement->step();
    EXPECT_TRUE(has_row.ok()) << sql;
    // A failed step ends the loop too, keeping the rows read before it.
    if (!has_row.ok() || !*has_row) break;
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(statement->raw()); ++i) {
      const unsigned char* text = sqlite3_column_text(statement->raw(), i);
      row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace keyloft
