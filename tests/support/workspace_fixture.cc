/*
 * Opens a workspace database in the scratch folder before each test, then lets the helpers import,
 * count and dump through that one connection. Helper failures are reported to gtest and answered
 * with a placeholder value, so the test body goes on.
 */
#include "support/workspace_fixture.h"

#include <utility>

#include "modules/database/schema.h"
#include "modules/projects/import.h"
#include "support/database_rows.h"

namespace keyloft {

void WorkspaceTest::SetUp() {
  auto opened = open_workspace_database(dir_ / "keyloft.sqlite3");
  // A fatal failure here makes gtest skip the test body, so no test runs with a null db_.
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  db_ = std::move(opened).value();
  // canonical() needs an existing path, so the scratch folder is resolved first and "app", not
  // created yet, is appended after.
  work_ = std::filesystem::canonical(dir_.path());
  root_ = work_ / "app";
}

ProjectDetail WorkspaceTest::import_root() {
  Result<ProjectDetail> imported = import_project_folder(*db_, key_, root_.string());
  if (!imported.ok()) {
    ADD_FAILURE() << imported.error().display();
    return {};
  }
  return std::move(imported).value();
}

std::int64_t WorkspaceTest::count(const std::string& sql, std::optional<std::string_view> parameter) {
  auto query = db_->prepare(sql);
  EXPECT_TRUE(query.ok()) << sql;
  if (!query.ok()) return -1;
  if (parameter) query->bind(1, *parameter);
  auto has_row = query->step();
  EXPECT_TRUE(has_row.ok() && *has_row) << sql;
  // A query without a row gives -1, which no COUNT can answer.
  if (!has_row.ok() || !*has_row) return -1;
  return query->integer(0).value();
}

std::string WorkspaceTest::table_rows(std::initializer_list<const char*> tables) {
  std::string rows;
  for (const char* table : tables) {
    rows.append(table).push_back('\n');
    // Table names cannot be bound as parameters, so they are joined into the SQL text.
    for (const std::vector<std::string>& row :
         query_rows(*db_, std::string("SELECT * FROM ") + table + " ORDER BY 1")) {
      for (const std::string& column : row) rows.append(column).push_back('|');
      rows.push_back('\n');
    }
  }
  return rows;
}

}  // namespace keyloft
