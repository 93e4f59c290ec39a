// The one strict reader of JSON records: the arguments of commands, their
// request records, and the records of files the core reads back. A DOM would
// lose what these records are checked for (a member given twice, whether a
// number was written as an integer), so the text is parsed once into a
// JsonDocument that keeps every member in order, and records are read from it
// by the rule shared by every record:
//   - an object fills each field from the member of that name; other members
//     are ignored, a field given twice fails with "duplicate field `x`", a
//     required field that is absent with "missing field `x`";
//   - an array holds exactly the fields' values in declaration order, else
//     "invalid length N, expected struct X with M elements";
//   - a value of another JSON type fails with "invalid type: F, expected E".
//
// A record declares its name and fields once, next to its definition:
//
//   struct UpdateEnvValueRequest {
//     std::string entry_id;
//     SecretBuffer value;
//   };
//   constexpr auto json_layout(std::type_identity<UpdateEnvValueRequest>) {
//     using R = UpdateEnvValueRequest;
//     return json_record<R>("UpdateEnvValueRequest", json_field("entry_id", &R::entry_id),
//                           json_field("value", &R::value));
//   }
//
// and an enum its variants, as text or as the one-member object {"variant":null}:
//
//   constexpr auto json_layout(std::type_identity<ImportTargetKind>) {
//     using K = ImportTargetKind;
//     return json_enum<K>("ImportTargetKind", json_variant("folder", K::Folder), ...);
//   }
//
// Field types: std::string, SecretBuffer (texts that carry secrets),
// bool, std::int64_t (an integer within the signed 64-bit range; a float is
// refused), std::optional<T> (absent or null is none; required in the array
// form), std::vector<T>, declared records and declared enums, and for values
// the core only carries on: nlohmann::json (any value) and JsonMap (any
// object), where a member given twice keeps its last value, as a DOM does.
//
// No text nests deeper than kMaxJsonNesting arrays and objects: a deeper one
// fails with "recursion limit exceeded", so nothing read from a document can
// exhaust a stack when it is copied, written or released later.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "shared/app_error.h"
#include "shared/json/json_layout.h"
#include "shared/secret_buffer.h"

namespace keyloft {

// The deepest nesting of arrays and objects that a text may have.
inline constexpr std::size_t kMaxJsonNesting = 128;

// A JSON object carried on as it came (the properties of a usage event).
struct JsonMap {
  nlohmann::json members = nlohmann::json::object();
};

// Where a value ends in its text: the 1-based line, and the column (counted
// in bytes from 1) of its last byte.
struct JsonPosition {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

namespace json_detail {
struct Node;
}  // namespace json_detail

// One value inside a JsonDocument; valid while the document lives.
class JsonValue {
 public:
  // Integers are Unsigned when not negative and Signed when negative, as
  // written; a number written with a fraction or exponent, or too large for
  // 64 bits, is Float.
  enum class Kind : std::uint8_t { Null, Boolean, Unsigned, Signed, Float, String, Array, Object };

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = JsonValue;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = JsonValue;

    Iterator() = default;
    JsonValue operator*() const { return JsonValue(nodes_, index_); }
    Iterator& operator++();
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    friend class JsonValue;
    Iterator(const json_detail::Node* nodes, std::uint32_t index) : nodes_(nodes), index_(index) {}
    const json_detail::Node* nodes_ = nullptr;
    std::uint32_t index_ = std::numeric_limits<std::uint32_t>::max();
  };

  struct Children {
    Iterator first;
    Iterator last;
    Iterator begin() const { return first; }
    Iterator end() const { return last; }
  };

  Kind kind() const;
  bool is_null() const { return kind() == Kind::Null; }
  bool boolean() const;
  std::uint64_t unsigned_integer() const;
  std::int64_t signed_integer() const;
  double floating() const;
  std::string_view text() const;

  // The elements of an array or the members of an object, in text order
  // (repeated members included); nothing for other kinds.
  Children children() const;
  std::size_t size() const;
  // For a member of an object: its name and where the name ends.
  std::string_view name() const;
  JsonPosition name_position() const;
  JsonPosition position() const;

  // How the reader's messages name this value: "null", "boolean `true`",
  // "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
  std::string describe() const;

 private:
  friend class JsonDocument;
  JsonValue(const json_detail::Node* nodes, std::uint32_t index) : nodes_(nodes), index_(index) {}
  const json_detail::Node& node() const;

  const json_detail::Node* nodes_;
  std::uint32_t index_;
};

// A parsed JSON text. Its strings live in one buffer of the document, taken
// whole before the parse and zero-filled when the document is released,
// since arguments and payloads carry passphrases and values: the parse
// leaves no other copy of a string behind.
class JsonDocument {
 public:
  // Parses one JSON value; only white space may follow it. A text that is not
  // JSON fails with Json "{reason} at line L column C" (for example
  // "EOF while parsing a value at line 1 column 0"); one that nests deeper
  // than kMaxJsonNesting with "recursion limit exceeded at line L column C",
  // C being the column of the bracket that goes too deep.
  static Result<JsonDocument> parse(std::string_view text);

  JsonDocument(JsonDocument&&) noexcept;
  JsonDocument& operator=(JsonDocument&&) noexcept;
  JsonDocument(const JsonDocument&) = delete;
  JsonDocument& operator=(const JsonDocument&) = delete;
  ~JsonDocument();

  JsonValue root() const;

 private:
  JsonDocument();
  std::vector<json_detail::Node> nodes_;
  // A copy of the text, with each string's text over its literal.
  SecretBuffer texts_;
};

// ---------------------------------------------------------------------------
// Reading.

// Whether a failure names where in the text it happened. Command arguments
// arrive as values, so their messages carry no position; files do.
enum class JsonErrorStyle { Plain, WithPosition };

// Reads `value` as T. A failure is AppError::json carrying the reader's
// message (with " at line L column C" in the WithPosition style).
template <class T>
Result<T> read_json_as(JsonValue value, JsonErrorStyle style);

// Parses `text` and reads its one value as T, with positions in messages.
template <class T>
Result<T> read_json_text(std::string_view text);

namespace json_detail {

// Where the content of a well-formed string literal stands in a text: just
// after its opening quote, and its length in bytes up to its closing quote.
struct StringLiteral {
  std::size_t start = 0;
  std::size_t size = 0;
};

// Makes `masked`, a copy of `text` of the same size, the text that the JSON
// library parses in its place. The library copies what it reads into
// buffers of its own that grow as they go and are released unwiped, and the
// strings it hands over leave their bytes behind wherever they are moved
// from; so it is given no byte of any string's content. Each well-formed
// literal's content becomes 'x', byte for byte (lengths, lines and columns
// stay as they were). The parse fails at the first literal that is not
// well-formed at the latest, just after the byte that breaks it: that byte
// becomes a control character, and every other byte from the literal's
// content to the end of the text an 'x', so the library stops at the same
// byte and the refusal keeps its place. Answers the well-formed literals
// before it, in text order.
std::vector<StringLiteral> mask_string_literals(std::string_view text, char* masked);

// Builds the reader's failure for `value`.
class Failure {
 public:
  explicit Failure(JsonErrorStyle style) : style_(style) {}
  AppError at(JsonPosition position, std::string message) const;
  AppError invalid_type(JsonValue value, std::string_view expected) const;
  AppError invalid_value(JsonValue value, std::string_view expected) const;
  AppError missing_field(JsonValue record, std::string_view field) const;
  AppError duplicate_field(JsonValue member) const;
  AppError invalid_length(JsonValue array, std::string_view record, std::size_t fields) const;
  AppError unknown_variant(JsonPosition at, std::string_view variant,
                           const std::vector<std::string_view>& known) const;

 private:
  JsonErrorStyle style_;
};

Result<std::string> read_string(JsonValue value, const Failure& failure);
Result<SecretBuffer> read_secret(JsonValue value, const Failure& failure);
Result<bool> read_bool(JsonValue value, const Failure& failure);
Result<std::int64_t> read_i64(JsonValue value, const Failure& failure);
Result<nlohmann::json> read_any(JsonValue value);
Result<JsonMap> read_map(JsonValue value, const Failure& failure);

// An enum as written: its variant name, from a text or from an object of one
// member, and that member's value (which must be null for a known variant).
struct VariantSpelling {
  std::string_view name;
  std::optional<JsonValue> payload;
  JsonPosition name_position;
};
Result<VariantSpelling> read_variant_spelling(JsonValue value, const Failure& failure);

template <class T>
Result<T> read_value(JsonValue value, const Failure& failure);

template <class Record, class Member>
Status read_field_into(Record& record, const JsonField<Record, Member>& field, JsonValue value,
                       const Failure& failure) {
  Result<Member> read = read_value<Member>(value, failure);
  if (!read.ok()) return std::move(read).error();
  record.*(field.member) = std::move(read).value();
  return {};
}

// Reads `value` into the field at `index` of the layout.
template <class Record, class... Members, std::size_t... I>
Status read_field_at(Record& record, const JsonRecordLayout<Record, Members...>& layout, std::size_t index,
                     JsonValue value, const Failure& failure, std::index_sequence<I...>) {
  Status status;
  (void)((index == I ? (status = read_field_into(record, std::get<I>(layout.fields), value, failure), true)
                     : false) ||
         ...);
  return status;
}

template <class Record, class... Members, std::size_t... I>
Result<Record> read_record(JsonValue value, const JsonRecordLayout<Record, Members...>& layout,
                           const Failure& failure, std::index_sequence<I...> indexes) {
  constexpr std::size_t kFields = sizeof...(Members);
  const std::array<std::string_view, kFields> names{std::get<I>(layout.fields).name...};
  constexpr std::array<bool, kFields> optional{IsOptional<Members>::value...};
  Record record{};

  if (value.kind() == JsonValue::Kind::Object) {
    std::array<bool, kFields> seen{};
    for (JsonValue member : value.children()) {
      std::size_t index = 0;
      while (index < kFields && names[index] != member.name()) ++index;
      if (index == kFields) continue;
      if (seen[index]) return failure.duplicate_field(member);
      seen[index] = true;
      KL_TRY(read_field_at(record, layout, index, member, failure, indexes));
    }
    for (std::size_t index = 0; index < kFields; ++index) {
      if (!seen[index] && !optional[index]) return failure.missing_field(value, names[index]);
    }
    return record;
  }

  if (value.kind() == JsonValue::Kind::Array) {
    std::size_t count = 0;
    for (JsonValue element : value.children()) {
      if (count < kFields) KL_TRY(read_field_at(record, layout, count, element, failure, indexes));
      ++count;
    }
    if (count != kFields) return failure.invalid_length(value, layout.name, kFields);
    return record;
  }

  return failure.invalid_type(value, "struct " + std::string(layout.name));
}

template <class T>
Result<T> read_value(JsonValue value, const Failure& failure) {
  if constexpr (std::is_same_v<T, std::string>) {
    return read_string(value, failure);
  } else if constexpr (std::is_same_v<T, SecretBuffer>) {
    return read_secret(value, failure);
  } else if constexpr (std::is_same_v<T, bool>) {
    return read_bool(value, failure);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return read_i64(value, failure);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return read_any(value);
  } else if constexpr (std::is_same_v<T, JsonMap>) {
    return read_map(value, failure);
  } else if constexpr (IsOptional<T>::value) {
    if (value.is_null()) return T(std::nullopt);
    Result<typename T::value_type> inner = read_value<typename T::value_type>(value, failure);
    if (!inner.ok()) return std::move(inner).error();
    return T(std::move(inner).value());
  } else if constexpr (IsVector<T>::value) {
    if (value.kind() != JsonValue::Kind::Array) return failure.invalid_type(value, "a sequence");
    T list;
    list.reserve(value.size());
    for (JsonValue element : value.children()) {
      Result<typename T::value_type> item = read_value<typename T::value_type>(element, failure);
      if (!item.ok()) return std::move(item).error();
      list.push_back(std::move(item).value());
    }
    return list;
  } else if constexpr (is_record<T>()) {
    constexpr auto layout = json_layout(std::type_identity<T>{});
    return read_record(value, layout, failure,
                       std::make_index_sequence<std::tuple_size_v<decltype(layout.fields)>>{});
  } else if constexpr (is_enum_type<T>()) {
    constexpr auto layout = json_layout(std::type_identity<T>{});
    KL_ASSIGN_OR_RETURN(VariantSpelling spelling, read_variant_spelling(value, failure));
    for (const auto& variant : layout.variants) {
      if (variant.name != spelling.name) continue;
      if (spelling.payload && !spelling.payload->is_null())
        return failure.invalid_type(*spelling.payload, "unit");
      return variant.value;
    }
    std::vector<std::string_view> known;
    for (const auto& variant : layout.variants) known.push_back(variant.name);
    return failure.unknown_variant(spelling.name_position, spelling.name, known);
  } else {
    static_assert(sizeof(T) == 0, "no JSON reading declared for this type");
  }
}

}  // namespace json_detail

template <class T>
Result<T> read_json_as(JsonValue value, JsonErrorStyle style) {
  return json_detail::read_value<T>(value, json_detail::Failure(style));
}

template <class T>
Result<T> read_json_text(std::string_view text) {
  KL_ASSIGN_OR_RETURN(JsonDocument document, JsonDocument::parse(text));
  return read_json_as<T>(document.root(), JsonErrorStyle::WithPosition);
}

}  // namespace keyloft
