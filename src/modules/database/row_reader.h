// Rows read into declared records (shared/json/json_layout.h): each column
// of a query fills the record's field of the same name, so that a record
// spells its fields once for its rows and its JSON form alike. A field
// without a column of its name keeps the value it was made with, for the
// caller to fill (counts, nested lists); a column without a field of its
// name is a mistake in the query and fails the read.
//
// Fields read from a column: std::string (TEXT), std::optional<std::string>
// (TEXT or NULL), std::int64_t (INTEGER) and bool (an INTEGER, true when 1).
// A value of another storage class fails as the Statement's typed reads do.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "modules/database/connection.h"
#include "shared/app_error.h"
#include "shared/json/json_layout.h"

namespace keyloft {

namespace row_detail {

template <class Field>
struct MemberOf;
template <class Record, class Member>
struct MemberOf<JsonField<Record, Member>> {
  using type = Member;
};

template <class T>
constexpr bool kFromColumn =
    std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>> ||
    std::is_same_v<T, std::int64_t> || std::is_same_v<T, bool>;

template <class Member>
Status read_column(const Statement& row, int column, Member& into) {
  if constexpr (std::is_same_v<Member, std::string>) {
    KL_ASSIGN_OR_RETURN(into, row.text(column));
  } else if constexpr (std::is_same_v<Member, std::optional<std::string>>) {
    KL_ASSIGN_OR_RETURN(into, row.optional_text(column));
  } else if constexpr (std::is_same_v<Member, std::int64_t>) {
    KL_ASSIGN_OR_RETURN(into, row.integer(column));
  } else {
    static_assert(std::is_same_v<Member, bool>);
    KL_ASSIGN_OR_RETURN(const std::int64_t flag, row.integer(column));
    into = flag == 1;
  }
  return {};
}

// Which column of a query fills each field of Record, found once a query.
template <class Record>
class RowLayout {
  static constexpr auto kLayout = json_layout(std::type_identity<Record>{});
  using Fields = decltype(kLayout.fields);
  static constexpr std::size_t kFields = std::tuple_size_v<Fields>;
  template <std::size_t I>
  using Member = typename MemberOf<std::tuple_element_t<I, Fields>>::type;

 public:
  static Result<RowLayout> of(const Statement& query) {
    RowLayout layout;
    layout.column_of_.fill(-1);
    for (int column = 0; column < query.column_count(); ++column) {
      const std::size_t field = field_named(query.column_name(column), std::make_index_sequence<kFields>{});
      if (field == kFields) {
        return AppError::database("no field of " + std::string(kLayout.name) + " is named `" +
                                  std::string(query.column_name(column)) + "`");
      }
      layout.column_of_[field] = column;
    }
    return layout;
  }

  Status fill(const Statement& row, Record& record) const {
    return fill(row, record, std::make_index_sequence<kFields>{});
  }

 private:
  // The index of the field named `name` that a column can fill, or kFields.
  template <std::size_t... I>
  static std::size_t field_named(std::string_view name, std::index_sequence<I...>) {
    std::size_t found = kFields;
    (void)(((kFromColumn<Member<I>> && std::get<I>(kLayout.fields).name == name) ? (found = I, true)
                                                                                 : false) ||
           ...);
    return found;
  }

  template <std::size_t... I>
  Status fill(const Statement& row, Record& record, std::index_sequence<I...>) const {
    Status status;
    (void)((fill_field<I>(row, record, status)) && ...);
    return status;
  }

  template <std::size_t I>
  bool fill_field(const Statement& row, Record& record, Status& status) const {
    if constexpr (kFromColumn<Member<I>>) {
      if (column_of_[I] >= 0)
        status = read_column(row, column_of_[I], record.*(std::get<I>(kLayout.fields).member));
    }
    return status.ok();
  }

  std::array<int, kFields> column_of_{};
};

}  // namespace row_detail

// Steps `query` to its end: a record from each row, in order.
template <class Record>
Result<std::vector<Record>> read_rows(Statement& query) {
  KL_ASSIGN_OR_RETURN(const row_detail::RowLayout<Record> layout, row_detail::RowLayout<Record>::of(query));
  std::vector<Record> records;
  while (true) {
    KL_ASSIGN_OR_RETURN(const bool row, query.step());
    if (!row) break;
    KL_TRY(layout.fill(query, records.emplace_back()));
  }
  return records;
}

}  // namespace keyloft
