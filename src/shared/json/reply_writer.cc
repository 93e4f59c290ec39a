/*
 * Turns JSON values into compact text along two paths. write_reply_json walks the value into one
 * JsonWriter, where a bad text is only noted, and the failure comes out of take_text at the end.
 * The write_compact_json overloads use the library's dump with replacement, so there is no result
 * to check. wipe_json_strings stands apart and clears the strings of a value in place.
 */
#include "shared/json/reply_writer.h"

#include <cstdint>
#include <vector>

#include "shared/json/json_writer.h"
#include "shared/secret_buffer.h"

namespace keyloft {

namespace {

void write_value(JsonWriter& out, const nlohmann::ordered_json& value) {
  using value_t = nlohmann::ordered_json::value_t;
  switch (value.type()) {
    case value_t::null: out.null(); return;
    case value_t::boolean: out.boolean(value.get_ref<const bool&>()); return;
    case value_t::number_integer: out.integer(value.get_ref<const std::int64_t&>()); return;
    // Kept apart from the signed case because a value such as 18446744073709551615 does not fit
    // std::int64_t.
    case value_t::number_unsigned: out.unsigned_integer(value.get_ref<const std::uint64_t&>()); return;
    case value_t::string: out.string(value.get_ref<const std::string&>()); return;
    case value_t::array:
      out.begin_array();
      for (const nlohmann::ordered_json& item : value) write_value(out, item);
      out.end_array();
      return;
    case value_t::object:
      out.begin_object();
      for (auto member = value.begin(); member != value.end(); ++member) {
        // The key writes the comma between members and marks that a value is due, so it must come
        // directly before the value, which then adds no comma of its own.
        out.key(member.key());
        write_value(out, member.value());
      }
      out.end_object();
      return;
    default:
      // Floating-point numbers, binary values and the discarded value keep
      // the library's own forms.
      out.raw_value(
          value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::ordered_json::error_handler_t::strict));
      return;
  }
}

}  // namespace

Result<std::string> write_reply_json(const nlohmann::ordered_json& value) {
  JsonWriter out;
  write_value(out, value);
  return out.take_text();
}

std::string write_compact_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string write_compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

std::string json_string_literal(std::string_view text) {
  // Wrapping the text in a value lets dump add the quotes and escapes: a"b becomes "a\"b".
  return write_compact_json(nlohmann::ordered_json(std::string(text)));
}

void wipe_json_strings(nlohmann::ordered_json& value) {
  // A handler's reply may nest deeply; walk it without recursion.
  std::vector<nlohmann::ordered_json*> pending{&value};
  while (!pending.empty()) {
    nlohmann::ordered_json* current = pending.back();
    pending.pop_back();
    if (current->is_string()) {
      wipe_string(current->get_ref<std::string&>());
    } else if (current->is_structured()) {
      // The stored pointers stay valid because the walk changes only what strings hold and never
      // adds or removes an element. Iterating an object gives its member values, so the names are
      // not visited.
      for (auto& child : *current) pending.push_back(&child);
    }
  }
}

}  // namespace keyloft
