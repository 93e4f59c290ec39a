// An unlocked workspace for tests of the modules: a workspace database in a
// scratch folder, a key that derives nothing, and a project folder beside it
// (`root_`, created by the first file a test writes into it).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "modules/database/connection.h"
#include "modules/projects/project_views.h"
#include "shared/secret_buffer.h"
#include "support/temp_dir.h"

namespace keyloft {

class WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Imports the folder `root_` and answers its detail; a failed import fails
  // the test and answers an empty detail.
  ProjectDetail import_root();

  // The one integer `sql` answers, with ?1 bound to `parameter` when given.
  std::int64_t count(const std::string& sql, std::optional<std::string_view> parameter = std::nullopt);

  // Every row of `tables`, each table by its first column, as text: the
  // table's name on a line, then one line a row with each column and a '|'
  // (see query_rows), so that a test can compare all it stores.
  std::string table_rows(std::initializer_list<const char*> tables);

  TempDir dir_;
  std::unique_ptr<Connection> db_;
  // The scratch folder with its links resolved, as the core stores paths.
  std::filesystem::path work_;
  std::filesystem::path root_;
  SecretBuffer key_{std::string(32, 'k')};
};

}  // namespace keyloft
