/*
 * Checks how declared records are read from JSON text: which shapes are taken, the exact message
 * of a refusal, and how much of a string reaches the parsing library. A type takes part by pairing
 * its struct or enum with a json_layout overload that lists its JSON names. Text goes through
 * JsonDocument::parse and then read_json_as on the root, or through read_json_text in one call,
 * where messages also end in a line and column. Expected messages are compared whole, so a change
 * of wording, order of checks or column counting shows up here. The tests share no state and do
 * not depend on their order.
 */
#include "shared/json/json_record_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace keyloft {
namespace {

struct UpdateEnvValueRequest {
  std::string entry_id;
  SecretBuffer value;
};
// The type_identity argument carries only the type, and because its template argument lives in
// this namespace, argument-dependent lookup can find the overload from the reader's templates. The
// order of the fields matters beyond looks: it is the order of the elements in the array form, so
// swapping two of them would change what ["e2", "x"] means.
constexpr auto json_layout(std::type_identity<UpdateEnvValueRequest>) {
  using R = UpdateEnvValueRequest;
  return json_record<R>("UpdateEnvValueRequest", json_field("entry_id", &R::entry_id),
                        json_field("value", &R::value));
}

struct DeleteEnvEntryRequest {
  std::string entry_id;
};
constexpr auto json_layout(std::type_identity<DeleteEnvEntryRequest>) {
  return json_record<DeleteEnvEntryRequest>("DeleteEnvEntryRequest",
                                            json_field("entry_id", &DeleteEnvEntryRequest::entry_id));
}

struct GenerateRequest {
  std::string example_env_file_id;
  // The optional type alone makes the member one that may be left out of an object; a plain
  // std::string that is absent is refused as a missing field.
  std::optional<std::string> default_value;
};
constexpr auto json_layout(std::type_identity<GenerateRequest>) {
  using R = GenerateRequest;
  return json_record<R>("GenerateRequest", json_field("example_env_file_id", &R::example_env_file_id),
                        json_field("default_value", &R::default_value));
}

struct ReorderItem {
  std::string entry_id;
  // The initial 0 does not stand in for an absent member: {"entry_id":"a"} is refused with
  // "missing field `new_line_number`". The value has to fit a signed 64-bit integer.
  std::int64_t new_line_number = 0;
};
constexpr auto json_layout(std::type_identity<ReorderItem>) {
  return json_record<ReorderItem>("ReorderItem", json_field("entry_id", &ReorderItem::entry_id),
                                  json_field("new_line_number", &ReorderItem::new_line_number));
}

struct ReorderRequest {
  std::string env_file_id;
  // The elements are declared records themselves, so each one is read by ReorderItem's own layout
  // and may use the object or the array form regardless of its neighbours.
  std::vector<ReorderItem> items;
};
constexpr auto json_layout(std::type_identity<ReorderRequest>) {
  return json_record<ReorderRequest>("ReorderRequest",
                                     json_field("env_file_id", &ReorderRequest::env_file_id),
                                     json_field("items", &ReorderRequest::items));
}

enum class TargetKind { Folder, EnvFile, Auto };
// The JSON spellings are independent of the enumerators' names and are matched with case, so
// "folder" reads and "Folder" does not. The order here is also the order of the list in the
// "expected one of" message.
constexpr auto json_layout(std::type_identity<TargetKind>) {
  return json_enum<TargetKind>("TargetKind", json_variant("folder", TargetKind::Folder),
                               json_variant("env_file", TargetKind::EnvFile),
                               json_variant("auto", TargetKind::Auto));
}

struct Target {
  std::string path;
  TargetKind kind = TargetKind::Auto;
};
constexpr auto json_layout(std::type_identity<Target>) {
  return json_record<Target>("Target", json_field("path", &Target::path), json_field("kind", &Target::kind));
}

struct CreateRequest {
  Target target;
  SecretBuffer passphrase;
  bool trust_device = false;
};
// In the array form the target comes first and may be an array itself, as in
// [["/p","auto"],"pw",true].
constexpr auto json_layout(std::type_identity<CreateRequest>) {
  using R = CreateRequest;
  return json_record<R>("CreateRequest", json_field("target", &R::target),
                        json_field("passphrase", &R::passphrase),
                        json_field("trust_device", &R::trust_device));
}

// The reader's message for `text` read as T (argument style), or "" when it reads.
template <class T>
std::string failure_of(const std::string& text) {
  // Parsing and reading are separate steps, and either can fail. A syntax fault is returned as
  // parse words it, with its position, while the Plain style below gives a record's failure
  // without one.
  Result<JsonDocument> document = JsonDocument::parse(text);
  if (!document.ok()) return document.error().payload();
  Result<T> read = read_json_as<T>(document->root(), JsonErrorStyle::Plain);
  // An empty result means success, so a case that expects "" asserts that the text is accepted.
  return read.ok() ? "" : read.error().payload();
}

// One text and the complete message it must give. The text is a std::string and not a C string
// because some cases hold NUL bytes.
struct FailureCase {
  std::string text;
  std::string expected;
};

TEST(JsonRecordReader, ReadsObjectAndArrayForms) {
  // The members stand in the reverse of the declared order, and the unknown member "extra" comes
  // first with nested content, so the reader has to skip a whole value and still match the rest by
  // name.
  Result<UpdateEnvValueRequest> object =
      read_json_text<UpdateEnvValueRequest>(R"({"extra":[1,{"x":2}],"value":"s3cret","entry_id":"e1"})");
  ASSERT_TRUE(object.ok()) << object.error().payload();
  EXPECT_EQ(object->entry_id, "e1");
  EXPECT_EQ(object->value.view(), "s3cret");

  Result<UpdateEnvValueRequest> array = read_json_text<UpdateEnvValueRequest>(R"(["e2", "caf\u00e9\n"])");
  ASSERT_TRUE(array.ok()) << array.error().payload();
  EXPECT_EQ(array->entry_id, "e2");
  EXPECT_EQ(array->value.view(), "caf\xc3\xa9\n");
}

TEST(JsonRecordReader, RefusesRecordsThatBreakTheRule) {
  // The order of checks shows in the messages. A repeated name is refused before its value is
  // looked at, so a second "value" holding 5 is a duplicate and not a wrong type. With {} both
  // fields are missing and the first declared one is named. In an array the elements are read
  // before a shortage is noticed: [5] fails on the integer, while ["e"] gets past its first
  // element and fails on length 1.
  const std::vector<FailureCase> cases = {
      {R"({"entry_id":"e"})", "missing field `value`"},
      {R"({})", "missing field `entry_id`"},
      {R"({"entry_id":"e","value":"a","entry_id":"f"})", "duplicate field `entry_id`"},
      // Members are read in text order: the first bad one decides.
      {R"({"value":5,"entry_id":[]})", "invalid type: integer `5`, expected a string"},
      {R"({"entry_id":"e","value":"a","value":5})", "duplicate field `value`"},
      {R"({"entry_id":null,"value":"a"})", "invalid type: null, expected a string"},
      {R"({"entry_id":true,"value":"a"})", "invalid type: boolean `true`, expected a string"},
      {R"({"entry_id":-3,"value":"a"})", "invalid type: integer `-3`, expected a string"},
      {R"({"entry_id":{},"value":"a"})", "invalid type: map, expected a string"},
      {R"(["e"])", "invalid length 1, expected struct UpdateEnvValueRequest with 2 elements"},
      {R"(["e","v","w"])", "invalid length 3, expected struct UpdateEnvValueRequest with 2 elements"},
      {R"([])", "invalid length 0, expected struct UpdateEnvValueRequest with 2 elements"},
      {R"([5])", "invalid type: integer `5`, expected a string"},
      {R"("e")", "invalid type: string, expected struct UpdateEnvValueRequest"},
      {R"(null)", "invalid type: null, expected struct UpdateEnvValueRequest"},
      {R"(2.5)", "invalid type: floating point `2.5`, expected struct UpdateEnvValueRequest"},
  };
  for (const FailureCase& c : cases) {
    EXPECT_EQ(failure_of<UpdateEnvValueRequest>(c.text), c.expected) << c.text;
  }
  // A record with one field has the singular "1 element" in its message, and its array form still
  // needs exactly that many: a surplus element is refused, not ignored.
  EXPECT_EQ(failure_of<DeleteEnvEntryRequest>(R"(["a","b"])"),
            "invalid length 2, expected struct DeleteEnvEntryRequest with 1 element");
  EXPECT_EQ(failure_of<DeleteEnvEntryRequest>(R"(["a"])"), "");
}

TEST(JsonRecordReader, OptionalFieldIsNoneWhenAbsentOrNullButTakesItsPlaceInArrays) {
  Result<GenerateRequest> absent = read_json_text<GenerateRequest>(R"({"example_env_file_id":"x"})");
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->default_value.has_value());
  // In an array the null keeps the optional's place, so the length is still 2 and the field reads
  // as none.
  Result<GenerateRequest> null = read_json_text<GenerateRequest>(R"(["x", null])");
  ASSERT_TRUE(null.ok());
  EXPECT_FALSE(null->default_value.has_value());
  // An empty string counts as given: the field holds "" and must not be confused with none.
  Result<GenerateRequest> given =
      read_json_text<GenerateRequest>(R"({"default_value":"","example_env_file_id":"x"})");
  ASSERT_TRUE(given.ok());
  EXPECT_EQ(given->default_value, std::optional<std::string>(""));

  // Leaving an optional out works only in an object. An array has no names to tell which field is
  // missing, so ["x"] is refused on its length even though the second field is optional.
  EXPECT_EQ(failure_of<GenerateRequest>(R"(["x"])"),
            "invalid length 1, expected struct GenerateRequest with 2 elements");
  EXPECT_EQ(failure_of<GenerateRequest>(R"({"example_env_file_id":"x","default_value":7})"),
            "invalid type: integer `7`, expected a string");
}

TEST(JsonRecordReader, TellsIntegersFromFloatsWithinSigned64Bits) {
  // The two kinds of overflow have different messages. 9223372036854775808 is 2^63, one too many
  // for the field but still within unsigned 64 bits, so it is named as an integer with an invalid
  // value. 18446744073709551616 is 2^64 and fits no 64-bit integer, so it arrives as a floating
  // point number and its type is what is wrong; the same happens one below -2^63. A fraction or
  // exponent also makes a number floating point, even when it is whole: 1.0 and 1e2 are refused.
  const std::vector<FailureCase> cases = {
      {R"({"entry_id":"e","new_line_number":9223372036854775807})", ""},
      {R"({"entry_id":"e","new_line_number":-9223372036854775808})", ""},
      {R"({"entry_id":"e","new_line_number":0})", ""},
      {R"({"entry_id":"e","new_line_number":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"entry_id":"e","new_line_number":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected i64"},
      {R"({"entry_id":"e","new_line_number":-9223372036854775809})",
       "invalid type: floating point `-9.223372036854776e18`, expected i64"},
      {R"({"entry_id":"e","new_line_number":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"entry_id":"e","new_line_number":1.0})", "invalid type: floating point `1.0`, expected i64"},
      {R"({"entry_id":"e","new_line_number":1e2})", "invalid type: floating point `100.0`, expected i64"},
      {R"({"entry_id":"e","new_line_number":1.5e-7})", "invalid type: floating point `1.5e-7`, expected i64"},
      {R"({"entry_id":"e","new_line_number":"3"})", "invalid type: string, expected i64"},
  };
  for (const FailureCase& c : cases) EXPECT_EQ(failure_of<ReorderItem>(c.text), c.expected) << c.text;

  Result<ReorderItem> item = read_json_text<ReorderItem>(R"(["e", -42])");
  ASSERT_TRUE(item.ok());
  EXPECT_EQ(item->new_line_number, -42);
}

TEST(JsonRecordReader, ReadsListsOfRecordsAndReportsTheInnerFailure) {
  // The two items use different forms, and the second has its members in reverse order.
  Result<ReorderRequest> request = read_json_text<ReorderRequest>(
      R"({"env_file_id":"f","items":[["a",1],{"new_line_number":2,"entry_id":"b"}]})");
  ASSERT_TRUE(request.ok()) << request.error().payload();
  // This has to stop the test on a mismatch, because the next lines index element 1.
  ASSERT_EQ(request->items.size(), 2u);
  EXPECT_EQ(request->items[1].entry_id, "b");
  EXPECT_EQ(request->items[1].new_line_number, 2);

  // The innermost failure is reported as it is, with no mention of the list or the index around
  // it. An empty list is a valid value and not a missing one.
  const std::vector<FailureCase> cases = {
      {R"({"env_file_id":"f","items":"a"})", "invalid type: string, expected a sequence"},
      {R"({"env_file_id":"f","items":[["a"]]})",
       "invalid length 1, expected struct ReorderItem with 2 elements"},
      {R"({"env_file_id":"f","items":[{"entry_id":"a"}]})", "missing field `new_line_number`"},
      {R"({"env_file_id":"f","items":[]})", ""},
  };
  for (const FailureCase& c : cases) EXPECT_EQ(failure_of<ReorderRequest>(c.text), c.expected) << c.text;
}

TEST(JsonRecordReader, ReadsEnumsAsTextOrOneMemberObject) {
  // An enum value may also be written as an object whose single member is the variant's name and
  // whose value is null, so {"env_file":null} means the same as "env_file".
  Result<CreateRequest> request = read_json_text<CreateRequest>(
      R"({"target":{"path":"/p","kind":{"env_file":null}},"passphrase":"pw","trust_device":true})");
  ASSERT_TRUE(request.ok()) << request.error().payload();
  EXPECT_EQ(request->target.kind, TargetKind::EnvFile);
  EXPECT_EQ(request->passphrase.view(), "pw");
  EXPECT_TRUE(request->trust_device);

  // The object form is checked in steps: the number of members must be one, the name must be
  // known, and the value must be null, which the messages call unit. Both {} and two members are
  // refused for their count, even when the names are known.
  const std::vector<FailureCase> cases = {
      {R"(["/p","folder"])", ""},
      {R"(["/p","Folder"])", "unknown variant `Folder`, expected one of `folder`, `env_file`, `auto`"},
      {R"(["/p",{"nope":null}])", "unknown variant `nope`, expected one of `folder`, `env_file`, `auto`"},
      {R"(["/p",{"auto":1}])", "invalid type: integer `1`, expected unit"},
      {R"(["/p",{}])", "invalid value: map, expected map with a single key"},
      {R"(["/p",{"auto":null,"folder":null}])", "invalid value: map, expected map with a single key"},
      {R"(["/p",3])", "invalid type: integer `3`, expected string or map"},
  };
  for (const FailureCase& c : cases) EXPECT_EQ(failure_of<Target>(c.text), c.expected) << c.text;
  EXPECT_EQ(failure_of<CreateRequest>(R"([["/p","auto"],"pw","yes"])"),
            "invalid type: string, expected a boolean");
  // The repeated "path" is met while the target is being read, so it is reported ahead of the
  // passphrase and trust_device members that this text also lacks.
  EXPECT_EQ(failure_of<CreateRequest>(R"({"target":{"path":"/p","path":"/q","kind":"auto"}})"),
            "duplicate field `path`");
}

TEST(JsonRecordReader, DocumentMessagesNameLineAndColumn) {
  const std::vector<FailureCase> cases = {
      {R"({"entry_id":"a"})", "missing field `value` at line 1 column 16"},
      {"{\n  \"entry_id\": 5\n}", "invalid type: integer `5`, expected a string at line 2 column 15"},
      {"{\"entry_id\":\"a\",\n\"entry_id\":\"b\"}", "duplicate field `entry_id` at line 2 column 10"},
      {R"(["a"])",
       "invalid length 1, expected struct UpdateEnvValueRequest with 2 elements at line 1 column 5"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"entry_id":)", "EOF while parsing a value at line 1 column 12"},
      {R"({} x)", "trailing characters at line 1 column 4"},
      {R"({"a":})", "expected value at line 1 column 6"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {R"({"a":1e999})", "number out of range at line 1 column 10"},
      // Only white space may follow the value, and nothing may come before it.
      {std::string("{\"entry_id\":\"a\",\"value\":\"b\"}\0", 29), "trailing characters at line 1 column 29"},
      {std::string("{\"entry_id\":\"a\",\"value\":\"b\"} \0{\"x\":1}", 37),
       "trailing characters at line 1 column 30"},
      {std::string("{\"entry_id\":\"a\0\"}", 17),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 15"},
      {std::string("{\"entry_id\":\0}", 14), "expected value at line 1 column 13"},
      {std::string("\0", 1), "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{\"entry_id\":\"a\",\"value\":\"b\"}", "expected value at line 1 column 1"},
      // As many NULs as a bundle file may hold cost one reading, not one each.
      {"{\"entry_id\":\"a\",\"value\":\"b\"}" + std::string(4'000'000, '\0'),
       "trailing characters at line 1 column 29"},
  };
  for (const FailureCase& c : cases) {
    // Goes through read_json_text and not failure_of, because only this way do failures of the
    // record itself carry a line and column.
    Result<UpdateEnvValueRequest> read = read_json_text<UpdateEnvValueRequest>(c.text);
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_EQ(read.error().kind(), AppError::Kind::Json);
    EXPECT_EQ(read.error().payload(), c.expected) << c.text;
  }
}

// Every text a refused document can carry, and which one wins where two
// could: a fault inside a token is named before what was expected where it
// stands, except after the value, where anything is trailing.
TEST(JsonRecordReader, NamesEachSyntaxFaultWithItsOwnText) {
  const std::vector<FailureCase> cases = {
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {R"({"a")", "EOF while parsing a value at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {R"(1 "\x")", "trailing characters at line 1 column 5"},
      {"[-1e999]", "number out of range at line 1 column 7"},
      {R"(["\ud800x"])", "invalid unicode code point at line 1 column 9"},
      {R"({"\udc00":1})", "invalid unicode code point at line 1 column 8"},
      {"[\"\xC0\xAF\"]", "invalid unicode code point at line 1 column 3"},
      {"[\"\xE2\x82", "invalid unicode code point at line 1 column 4"},
      {"{\"\x01\":1}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"([1 "\q"])", "invalid escape at line 1 column 6"},
      {"[1 -]", "invalid number at line 1 column 5"},
      {"1.e5", "invalid number at line 1 column 3"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"[1}", "expected `,` or `]` at line 1 column 3"},
      {R"([1 "open)", "expected `,` or `]` at line 1 column 8"},
      {R"({"a":1 nul})", "expected `,` or `}` at line 1 column 11"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"({"a":1,})", "key must be a string at line 1 column 8"},
      {"[1,]", "expected value at line 1 column 4"},
      {"tru", "expected value at line 1 column 3"},
      {R"("\u12G")", "expected value at line 1 column 6"},
      {"\xEF\xBB", "expected value at line 1 column 2"},
      // What an unclosed string holds does not change its text.
      {R"(["unexpected end of input)", "expected value at line 1 column 25"},
      {R"(["ill-formed UTF-8)", "expected value at line 1 column 18"},
  };
  for (const FailureCase& c : cases) {
    Result<JsonDocument> parsed = JsonDocument::parse(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    // Compares the whole error with one built by AppError::json, not just the message.
    EXPECT_EQ(parsed.error(), AppError::json(c.expected)) << c.text;
  }
}

TEST(JsonRecordReader, DocumentKeepsRepeatedMembersInOrder) {
  Result<JsonDocument> document = JsonDocument::parse(R"({"a":1,"b":[true,null],"a":"x"})");
  ASSERT_TRUE(document.ok());
  std::vector<std::string> seen;
  // The document keeps repeated members as they stand, which is what allows the record reader to
  // see and refuse a duplicate. Note that describe() spells out a string's content, unlike the
  // refusal messages, which give only its type.
  for (JsonValue member : document->root().children())
    seen.push_back(std::string(member.name()) + "=" + member.describe());
  EXPECT_EQ(seen, (std::vector<std::string>{"a=integer `1`", "b=sequence", "a=string \"x\""}));
  // The size counts direct members, the repeated one included; the two elements inside "b" do not
  // add to it.
  EXPECT_EQ(document->root().size(), 3u);
}

// A secret sent in the wrong shape would otherwise travel on in the failure
// text (as far as a crash report).
TEST(JsonRecordReader, AStringOfTheWrongTypeIsNamedByItsTypeAlone) {
  EXPECT_EQ(failure_of<UpdateEnvValueRequest>(R"("hunter2\nb\"\u0001")"),
            "invalid type: string, expected struct UpdateEnvValueRequest");
  // The variant is known and only its value is wrong, so this reaches a different check from the
  // case above, and the message must leave the string out here too.
  EXPECT_EQ(failure_of<Target>(R"(["/p",{"folder":"hunter2"}])"), "invalid type: string, expected unit");
}

}  // namespace
}  // namespace keyloft

namespace keyloft {
namespace {

std::string repeated(std::string_view part, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += part;
  return text;
}

// Gives one array inside another with the innermost empty: a depth of 2 is "[[]]". The opening
// bracket of level n is byte n, which lets the columns in the nesting test be worked out by hand.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonRecordReader, RefusesTextsNestedDeeperThanTheLimit) {
  ASSERT_TRUE(JsonDocument::parse(nested_arrays(kMaxJsonNesting)).ok());
  // Objects and arrays count towards the same limit, so one object inside kMaxJsonNesting - 1
  // arrays is just allowed.
  const std::string deepest_object =
      std::string(kMaxJsonNesting - 1, '[') + "{\"a\":1}" + std::string(kMaxJsonNesting - 1, ']');
  EXPECT_TRUE(JsonDocument::parse(deepest_object).ok());

  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {nested_arrays(kMaxJsonNesting + 1), "recursion limit exceeded at line 1 column 129"},
      {std::string(kMaxJsonNesting, '[') + "{\"a\":1}" + std::string(kMaxJsonNesting, ']'),
       "recursion limit exceeded at line 1 column 129"},
      {"{\"payload\":\n" + nested_arrays(100'000) + "}", "recursion limit exceeded at line 2 column 128"},
      // Unclosed: the depth is refused before the missing end would be noticed.
      {repeated("{\"a\":", 100'000), "recursion limit exceeded at line 1 column 641"},
      {std::string(100'000, '['), "recursion limit exceeded at line 1 column 129"},
  };
  for (const auto& c : cases) {
    Result<JsonDocument> document = JsonDocument::parse(c.text);
    // Only the first 40 bytes are printed, since some of these texts are hundreds of thousands of
    // bytes long.
    ASSERT_FALSE(document.ok()) << c.text.substr(0, 40);
    EXPECT_EQ(document.error().kind(), AppError::Kind::Json);
    EXPECT_EQ(document.error().payload(), c.expected) << c.text.substr(0, 40);
  }
}

// Strings are decoded by the reader itself (the parser only sees them
// masked), so each escape and each encoding must read as the library reads it,
// as a member's name and as a value.
TEST(JsonRecordReader, DecodesEveryStringAsTheLibraryDoes) {
  // The cases cover the short escapes, an escaped NUL that must not end the string, surrogate
  // pairs with hex digits in either case, raw UTF-8 of two to four bytes, and an escaped backslash
  // before u0041, which must stay text and not become an A.
  const std::vector<std::string> literals = {
      R"("")",
      R"("plain text")",
      R"("\"\\\/\b\f\n\r\t")",
      R"("a\u0000b")",
      R"("\u00e9\u20AC")",
      R"("\ud83d\ude00 and \uD834\uDD1E")",
      "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"",
      R"("x\\u0041")",
  };
  for (const std::string& literal : literals) {
    // The same literal is used once as a name and twice as a value, so the second element also
    // shows that decoding one string leaves the reader at the right place for the next.
    const std::string text = "{" + literal + ":[" + literal + "," + literal + "]}";
    Result<JsonDocument> document = JsonDocument::parse(text);
    ASSERT_TRUE(document.ok()) << text;
    const std::string expected = nlohmann::json::parse(literal).get<std::string>();
    const JsonValue member = *document->root().children().begin();
    EXPECT_EQ(member.name(), expected) << literal;
    for (JsonValue element : member.children()) EXPECT_EQ(element.text(), expected) << literal;
  }
}

TEST(JsonRecordReader, CarriesAnyValueOnAsTheLibrarysOwnReadingWould) {
  const std::string text =
      R"({"s":"x\u00e9","i":-3,"u":18446744073709551615,"f":1.5,"big":1e300,"b":[true,null,[{}]],)"
      R"("o":{"k":1,"k":{"deep":[2]}},"k":"first","k":"last"})";
  Result<JsonDocument> document = JsonDocument::parse(text);
  ASSERT_TRUE(document.ok());
  // Asking for nlohmann::json itself takes the value without a layout. Repeated members are then
  // not refused: the last one wins, as in the library, both for "k" at the top and for the "k"
  // inside "o". The number 18446744073709551615 is kept too, although it would not fit an i64
  // field.
  Result<nlohmann::json> carried = read_json_as<nlohmann::json>(document->root(), JsonErrorStyle::Plain);
  ASSERT_TRUE(carried.ok());
  EXPECT_EQ(carried->dump(), nlohmann::json::parse(text).dump());
  EXPECT_EQ(carried->at("k"), "last");

  // A value at the nesting limit can be carried on as well. The text has no white space, so the
  // dump must give back the same bytes.
  const nlohmann::json deepest = *read_json_text<nlohmann::json>(nested_arrays(kMaxJsonNesting));
  EXPECT_EQ(deepest.dump(), nested_arrays(kMaxJsonNesting));

  // JsonMap takes any object as it is but nothing else, and a refused string is again named by its
  // type only.
  Result<JsonMap> map = read_json_text<JsonMap>(R"({"a":[1]})");
  ASSERT_TRUE(map.ok());
  EXPECT_EQ(map->members.dump(), R"({"a":[1]})");
  EXPECT_EQ(failure_of<JsonMap>("[1]"), "invalid type: sequence, expected a map");
  EXPECT_EQ(failure_of<JsonMap>(R"("secret")"), "invalid type: string, expected a map");
}

// Where the library itself stops reading a text it refuses (the bytes it has
// read), or none when it takes the text.
std::optional<std::size_t> library_stop(const std::string& text) {
  try {
    const nlohmann::json taken = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& error) {
    return error.byte;
  }
  return std::nullopt;
}

// Whether eight bytes of `secret` in a row stand anywhere in `text`.
bool holds_part_of(std::string_view text, std::string_view secret) {
  for (std::size_t at = 0; at + 8 <= secret.size(); ++at) {
    if (text.find(secret.substr(at, 8)) != std::string_view::npos) return true;
  }
  return false;
}

// A string the reader refuses carries a passphrase or a value as often as
// one it reads, and the library copies what it reads into buffers it frees
// unwiped: the text it is given holds no byte of the string before the fault
// nor after it, and it still stops at the byte where it stops in the text as
// written, so the refusal names the same place.
TEST(JsonRecordReader, TheLibraryIsGivenNoByteOfARefusedString) {
  const std::string before = "hunter2-correct-horse";
  const std::string after = "battery-staple-4711";
  // Ends inside an open string, so whatever is appended continues the secret value. The finished
  // "e1" before it lets the test check that well-formed strings are masked as well.
  const std::string value = R"({"request":{"entry_id":"e1","value":")" + before;
  const std::vector<std::string> faults = {
      // Control characters.
      "\t", "\n", "\x01", std::string(1, '\0'),
      // An escape it does not know; a code unit escape without four hex digits.
      "\\q", "\\u12x",
      // Surrogates out of their pairs.
      "\\udc00", "\\ud800", "\\ud800x", "\\ud800\\n", "\\ud800\\u0041", "\\ud800\\u00x",
      // Ill-formed UTF-8.
      "\xFF", "\xC3(", "\xED\xA0\x80", "\xE2\x82"};
  std::vector<std::string> texts;
  for (const std::string& fault : faults) texts.push_back(value + fault + after + "\"}}");
  // The text ends inside the string: with no closing quote, or in an escape.
  for (const std::string_view end : {"", "\\", "\\u12", "\\ud800", "\\ud800\\", "\\ud800\\u00", "\xE2\x82"})
    texts.push_back(value + after + std::string(end));
  // A member's name, and one the text ends in.
  for (const std::string& fault : {std::string("\t"), std::string("\\q")})
    texts.push_back("{\"" + before + fault + after + "\":1}");
  texts.push_back("{\"" + before + after);
  for (const std::string& text : texts) {
    SCOPED_TRACE(::testing::PrintToString(text));
    // Starts as a copy so that the buffer has the full length of the text, which is masked into
    // it. The original stays untouched for the comparison of the stops below.
    std::string masked = text;
    json_detail::mask_string_literals(text, masked.data());
    for (const std::string& secret : {before, after})
      EXPECT_FALSE(holds_part_of(masked, secret)) << ::testing::PrintToString(masked);
    EXPECT_EQ(masked.find("e1"), std::string::npos) << "the well-formed strings before it are masked too";
    const std::optional<std::size_t> stop = library_stop(text);
    // Needed before the comparison: if the library took both texts, two empty results would be
    // equal and prove nothing.
    ASSERT_TRUE(stop.has_value());
    // Masking must not move the fault. If it changed the length of a string or repaired the bad
    // bytes, the library would stop elsewhere and the refusal would name the wrong column.
    EXPECT_EQ(library_stop(masked), stop);

    // Repeats the check from the outside: the message a caller gets must not quote the part of the
    // string that was read before the fault either.
    Result<JsonDocument> parsed = JsonDocument::parse(text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_FALSE(holds_part_of(parsed.error().payload(), before));
  }
}

}  // namespace
}  // namespace keyloft
