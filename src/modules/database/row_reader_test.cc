/*
 * Runs read_rows on an in-memory SQLite table and checks the records it builds and the errors it
 * returns. A query goes through the fixture's read, which prepares it and passes the statement on;
 * the layout declared for the test record decides which column fills which field. The three rows
 * set up for each test hold the values that conversions turn on: a NULL note, and flags of 1, 0
 * and 2.
 */
#include "modules/database/row_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace keyloft {
namespace {

struct Row {
  std::string name;
  std::optional<std::string> note;
  std::int64_t size = 0;
  bool flag = false;
  // No query selects it: it keeps what it was made with.
  std::int64_t filled_later = 7;

  bool operator==(const Row&) const = default;
};
// Found by argument-dependent lookup through std::type_identity<Row>, so it must stay in Row's
// namespace. The names given here are the ones matched against a query's columns.
constexpr auto json_layout(std::type_identity<Row>) {
  return json_record<Row>("Row", json_field("name", &Row::name), json_field("note", &Row::note),
                          json_field("size", &Row::size), json_field("flag", &Row::flag),
                          json_field("filled_later", &Row::filled_later));
}

class RowReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Connection::open(":memory:");
    ASSERT_TRUE(opened.ok());
    db_ = std::move(opened).value();
    ASSERT_TRUE(
        db_->execute_batch("CREATE TABLE t (name TEXT, note TEXT, size INTEGER, flag INTEGER);"
                           "INSERT INTO t VALUES ('a', NULL, 1, 1), ('b', 'n', 2, 0), ('c', 'm', 3, 2);")
            .ok());
  }

  Result<std::vector<Row>> read(const std::string& sql) {
    KL_ASSIGN_OR_RETURN(Statement query, db_->prepare(sql));
    return read_rows<Row>(query);
  }

  std::unique_ptr<Connection> db_;
};

TEST_F(RowReaderTest, FillsEachFieldFromTheColumnOfItsNameInAnyOrder) {
  const std::vector<Row> expected = {
      {"a", std::nullopt, 1, true, 7}, {"b", "n", 2, false, 7}, {"c", "m", 3, false, 7}};
  for (const char* sql : {"SELECT name, note, size, flag FROM t ORDER BY name",
                          "SELECT flag, size AS size, note, name FROM t ORDER BY name"}) {
    Result<std::vector<Row>> rows = read(sql);
    ASSERT_TRUE(rows.ok()) << rows.error().display();
    EXPECT_EQ(*rows, expected) << sql;
  }
  Result<std::vector<Row>> names_only = read("SELECT name FROM t WHERE name = 'b'");
  ASSERT_TRUE(names_only.ok());
  // Fields without a column keep their initialisers: size 0, flag false, filled_later 7.
  EXPECT_EQ(*names_only, (std::vector<Row>{{"b", std::nullopt, 0, false, 7}}));
  Result<std::vector<Row>> none = read("SELECT name FROM t WHERE name = 'z'");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST_F(RowReaderTest, RefusesAColumnWithoutAFieldAndAValueOfAnotherClass) {
  // The first case fails while columns are matched, before any step. The others fail on the first
  // row's value; in the third, ORDER BY sorts the alias and NULL comes first in SQLite.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SELECT name, size AS sizes FROM t", "no field of Row is named `sizes`"},
      {"SELECT name AS size FROM t", "Invalid column type Text at index: 0, name: size"},
      {"SELECT note AS name FROM t ORDER BY name", "Invalid column type Null at index: 0, name: name"},
      {"SELECT name, note AS flag FROM t WHERE note = 'n'",
       "Invalid column type Text at index: 1, name: flag"},
  };
  for (const auto& [sql, expected] : cases) {
    Result<std::vector<Row>> rows = read(sql);
    ASSERT_FALSE(rows.ok()) << sql;
    EXPECT_EQ(rows.error(), AppError::database(expected)) << sql;
  }
}

}  // namespace
}  // namespace keyloft
