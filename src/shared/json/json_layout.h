// How a record or an enum is spelled in JSON, declared once next to its
// definition (see json_record_reader.h for the rules a declaration is read
// by): the strict reader reads it, the record writer writes it, and the
// database's row reader fills a record from the columns of the same names.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace keyloft {

template <class Record, class Member>
struct JsonField {
  std::string_view name;
  Member Record::*member;
};

template <class Record, class Member>
constexpr JsonField<Record, Member> json_field(std::string_view name, Member Record::*member) {
  return {name, member};
}

template <class Record, class... Members>
struct JsonRecordLayout {
  std::string_view name;
  std::tuple<JsonField<Record, Members>...> fields;
};

template <class Record, class... Members>
constexpr JsonRecordLayout<Record, Members...> json_record(std::string_view name,
                                                           JsonField<Record, Members>... fields) {
  return {name, std::tuple<JsonField<Record, Members>...>(fields...)};
}

template <class Enum>
struct JsonVariant {
  std::string_view name;
  Enum value;
};

template <class Enum>
constexpr JsonVariant<Enum> json_variant(std::string_view name, Enum value) {
  return {name, value};
}

template <class Enum, std::size_t N>
struct JsonEnumLayout {
  std::string_view name;
  std::array<JsonVariant<Enum>, N> variants;
};

template <class Enum, class... Variants>
constexpr JsonEnumLayout<Enum, sizeof...(Variants)> json_enum(std::string_view name, Variants... variants) {
  return {name, {{JsonVariant<Enum>(variants)...}}};
}

namespace json_detail {

template <class T>
concept DeclaredLayout = requires {
  json_layout(std::type_identity<T>{});
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsRecordLayout : std::false_type {};
template <class R, class... M>
struct IsRecordLayout<JsonRecordLayout<R, M...>> : std::true_type {};

template <class T>
constexpr bool is_record() {
  if constexpr (DeclaredLayout<T>) {
    return IsRecordLayout<decltype(json_layout(std::type_identity<T>{}))>::value;
  } else {
    return false;
  }
}

template <class T>
constexpr bool is_enum_type() {
  if constexpr (DeclaredLayout<T>) {
    return !is_record<T>() && std::is_enum_v<T>;
  } else {
    return false;
  }
}

}  // namespace json_detail

}  // namespace keyloft
