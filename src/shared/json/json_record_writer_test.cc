/*
 * Checks that records are written through their field layouts: two local types, one holding the
 * other, each get a json_layout, and write_json_as turns their values into text in a JsonWriter.
 * The expected text is spelled out in full, so a change in member order, null handling or spacing
 * fails here. The last test goes the other way round, from text to record and back to the same
 * text.
 */
#include "shared/json/json_record_writer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shared/json/json_record_reader.h"

namespace keyloft {
namespace {

struct Leaf {
  std::string text;
  std::optional<std::string> maybe;
};
constexpr auto json_layout(std::type_identity<Leaf>) {
  return json_record<Leaf>("Leaf", json_field("text", &Leaf::text), json_field("maybe", &Leaf::maybe));
}

// Written as it is, in place of a member.
struct Prewritten {
  void write_json(JsonWriter& out) const { out.raw_value("[0]"); }
};

struct Tree {
  bool flag = false;
  std::int64_t number = 0;
  std::vector<Leaf> leaves;
  std::optional<Leaf> extra;
  Prewritten prewritten;
};
constexpr auto json_layout(std::type_identity<Tree>) {
  using R = Tree;
  return json_record<R>("Tree", json_field("flag", &R::flag), json_field("number", &R::number),
                        json_field("leaves", &R::leaves), json_field("extra", &R::extra),
                        json_field("prewritten", &R::prewritten));
}

std::string written(const Tree& tree) {
  JsonWriter out;
  write_json_as(out, tree);
  // The result is unwrapped without a check, so a tree passed here must hold only valid UTF-8.
  return out.take_text().value();
}

TEST(JsonRecordWriter, WritesEachFieldUnderItsNameInDeclarationOrder) {
  Tree tree{true, -5, {{"a\"b", std::nullopt}, {"c", "d"}}, std::nullopt, {}};
  EXPECT_EQ(written(tree),
            R"({"flag":true,"number":-5,"leaves":[{"text":"a\"b","maybe":null},{"text":"c","maybe":"d"}],)"
            R"("extra":null,"prewritten":[0]})");
  tree = Tree{};
  tree.extra = Leaf{"e", "f"};
  EXPECT_EQ(written(tree),
            R"({"flag":false,"number":0,"leaves":[],"extra":{"text":"e","maybe":"f"},"prewritten":[0]})");
}

TEST(JsonRecordWriter, WritesWhatTheReaderReadsBack) {
  const std::string text = R"({"text":"x\u0001y","maybe":null})";
  Result<Leaf> read = read_json_text<Leaf>(text);
  ASSERT_TRUE(read.ok()) << read.error().display();
  JsonWriter out;
  write_json_as(out, read.value());
  EXPECT_EQ(out.take_text().value(), text);
}

}  // namespace
}  // namespace keyloft
