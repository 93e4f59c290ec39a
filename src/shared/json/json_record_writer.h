// Writes a declared record (shared/json/json_layout.h) through the one
// JsonWriter, so that its members are spelled where they are read: an object
// with a member per field in declaration order, under the field's name.
//
// Field types: std::string, bool, std::int64_t, std::optional<T> (null for
// none), std::vector<T> (an array), declared records, and a value that
// writes itself (`void write_json(JsonWriter&) const`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "shared/json/json_layout.h"
#include "shared/json/json_writer.h"

namespace keyloft {

template <class T>
void write_json_as(JsonWriter& out, const T& value);

namespace json_detail {

template <class T>
concept WritesItself = requires(const T& value, JsonWriter& out) {
  value.write_json(out);
};

template <class Record, class... Members, std::size_t... I>
void write_members(JsonWriter& out, const Record& record, const JsonRecordLayout<Record, Members...>& layout,
                   std::index_sequence<I...>) {
  ((out.key(std::get<I>(layout.fields).name),
    write_json_as(out, record.*(std::get<I>(layout.fields).member))),
   ...);
}

}  // namespace json_detail

// The members of the declared record `record`, as write_json_as writes them
// between its braces, into the object that `out` has open: for a reply that
// adds members of its own after them.
template <class T>
void write_json_members(JsonWriter& out, const T& record) {
  constexpr auto layout = json_layout(std::type_identity<T>{});
  json_detail::write_members(out, record, layout,
                             std::make_index_sequence<std::tuple_size_v<decltype(layout.fields)>>{});
}

template <class T>
void write_json_as(JsonWriter& out, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    out.string(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out.boolean(value);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    out.integer(value);
  } else if constexpr (json_detail::IsOptional<T>::value) {
    if (value) {
      write_json_as(out, *value);
    } else {
      out.null();
    }
  } else if constexpr (json_detail::IsVector<T>::value) {
    out.begin_array();
    for (const auto& element : value) write_json_as(out, element);
    out.end_array();
  } else if constexpr (json_detail::is_record<T>()) {
    out.begin_object();
    write_json_members(out, value);
    out.end_object();
  } else if constexpr (json_detail::WritesItself<T>) {
    value.write_json(out);
  } else {
    static_assert(sizeof(T) == 0, "no JSON writing declared for this type");
  }
}

}  // namespace keyloft
