#include "shared/json/reply_writer.h"

#include <vector>

#include "shared/secret_buffer.h"

namespace keyloft {

namespace {

// The library's message without its "[json.exception.type_error.316] " tag.
std::string reason_of(const nlohmann::json::exception& error) {
  std::string text = error.what();
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find("] ");
    if (close != std::string::npos) text.erase(0, close + 2);
  }
  return text;
}

}  // namespace

Result<std::string> write_reply_json(const nlohmann::ordered_json& value) {
  try {
    return value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& error) {
    return AppError::message("JSON error: " + reason_of(error));
  }
}

std::string write_compact_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string write_compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

std::string json_string_literal(std::string_view text) {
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
      for (auto& child : *current) pending.push_back(&child);
    }
  }
}

}  // namespace keyloft
