#include "shared/json/json_record_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace keyloft {

namespace json_detail {

constexpr std::uint32_t kNoNode = std::numeric_limits<std::uint32_t>::max();

struct Node {
  JsonValue::Kind kind = JsonValue::Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_integer = 0;
  std::int64_t signed_integer = 0;
  double floating = 0;
  // View the document's own copy of the text (JsonDocument::texts_).
  std::string_view text;
  std::string_view name;
  std::uint32_t first_child = kNoNode;
  std::uint32_t last_child = kNoNode;
  std::uint32_t next_sibling = kNoNode;
  std::uint32_t child_count = 0;
  JsonPosition position;
  JsonPosition name_position;
};

}  // namespace json_detail

using json_detail::kNoNode;
using json_detail::Node;

namespace {

// Follows how far the parser has read, so that every value can be given the
// line and column where it ends. The parser reads one byte past a number to
// see where it stops; the position before that byte is kept for numbers.
struct ReadTracker {
  JsonPosition now{1, 0};
  JsonPosition before{1, 0};
  char last = 0;

  void advance(char c) {
    before = now;
    last = c;
    if (c == '\n') {
      ++now.line;
      now.column = 0;
    } else {
      ++now.column;
    }
  }
  JsonPosition end_of_number() const { return (last >= '0' && last <= '9') ? now : before; }
};

class TrackingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator() = default;
  TrackingIterator(const char* at, ReadTracker* tracker) : at_(at), tracker_(tracker) {}

  reference operator*() const { return *at_; }
  TrackingIterator& operator++() {
    tracker_->advance(*at_);
    ++at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }
  bool operator!=(const TrackingIterator& other) const { return at_ != other.at_; }

 private:
  const char* at_ = nullptr;
  ReadTracker* tracker_ = nullptr;
};

class StringTexts;

// Builds the node list from the parser's events.
class DocumentBuilder {
 public:
  using Json = nlohmann::json;

  DocumentBuilder(std::vector<Node>& nodes, const ReadTracker& tracker, StringTexts& texts)
      : nodes_(nodes), tracker_(tracker), texts_(texts) {}

  bool null() { return add(JsonValue::Kind::Null, tracker_.now); }
  bool boolean(bool value) {
    add(JsonValue::Kind::Boolean, tracker_.now);
    nodes_.back().boolean = value;
    return true;
  }
  bool number_integer(Json::number_integer_t value) {
    add(JsonValue::Kind::Signed, tracker_.end_of_number());
    nodes_.back().signed_integer = value;
    return true;
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    add(JsonValue::Kind::Unsigned, tracker_.end_of_number());
    nodes_.back().unsigned_integer = value;
    return true;
  }
  bool number_float(Json::number_float_t value, const Json::string_t& /*raw*/) {
    add(JsonValue::Kind::Float, tracker_.end_of_number());
    nodes_.back().floating = value;
    return true;
  }
  // The parser's own text of a string is its mask (StringTexts).
  bool string(Json::string_t& masked);
  bool binary(Json::binary_t& /*value*/) { return false; }
  bool start_object(std::size_t /*elements*/) { return open(JsonValue::Kind::Object); }
  bool key(Json::string_t& masked);
  bool end_object() { return close(); }
  bool start_array(std::size_t /*elements*/) { return open(JsonValue::Kind::Array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& error) {
    // Only the exception's id is read, never its text: the library's words
    // are its own to change. 406 is its one out-of-range failure while
    // parsing, a number too large for a double.
    number_out_of_range_ = error.id == 406;
    error_offset_ = position;
    return false;
  }

  bool number_out_of_range() const { return number_out_of_range_; }
  // Where the bracket that went deeper than kMaxJsonNesting ends, if one did.
  const std::optional<JsonPosition>& too_deep() const { return too_deep_; }
  // How many bytes the parser had taken when it failed.
  std::size_t error_offset() const { return error_offset_; }

 private:
  bool add(JsonValue::Kind kind, JsonPosition position) {
    const auto index = static_cast<std::uint32_t>(nodes_.size());
    Node& node = nodes_.emplace_back();
    node.kind = kind;
    node.position = position;
    if (!open_.empty()) {
      Node& parent = nodes_[open_.back()];
      if (parent.kind == JsonValue::Kind::Object) {
        node.name = pending_name_;
        node.name_position = pending_name_position_;
        pending_name_ = {};
      }
      if (parent.last_child == kNoNode) {
        parent.first_child = index;
      } else {
        nodes_[parent.last_child].next_sibling = index;
      }
      parent.last_child = index;
      ++parent.child_count;
    }
    return true;
  }
  bool open(JsonValue::Kind kind) {
    // The parser keeps its own stack; stopping here keeps every later walk
    // of the value (copies, writers, destructors) shallow too.
    if (open_.size() >= kMaxJsonNesting) {
      too_deep_ = tracker_.now;
      return false;
    }
    add(kind, tracker_.now);
    open_.push_back(static_cast<std::uint32_t>(nodes_.size() - 1));
    return true;
  }
  bool close() {
    nodes_[open_.back()].position = tracker_.now;
    open_.pop_back();
    return true;
  }

  std::vector<Node>& nodes_;
  const ReadTracker& tracker_;
  StringTexts& texts_;
  std::vector<std::uint32_t> open_;
  std::string_view pending_name_;
  JsonPosition pending_name_position_;
  bool number_out_of_range_ = false;
  std::size_t error_offset_ = 0;
  std::optional<JsonPosition> too_deep_;
};

// The position after the first `offset` bytes of `text`.
JsonPosition position_after(std::string_view text, std::size_t offset) {
  JsonPosition position{1, 0};
  for (char c : text.substr(0, offset)) {
    if (c == '\n') {
      ++position.line;
      position.column = 0;
    } else {
      ++position.column;
    }
  }
  return position;
}

std::string position_suffix(JsonPosition position) {
  return " at line " + std::to_string(position.line) + " column " + std::to_string(position.column);
}

// Why a text is not JSON, in the reader's own kinds.
enum class SyntaxFault {
  EndOfInput,
  TrailingCharacters,
  NumberOutOfRange,
  InvalidUnicode,
  ControlCharacter,
  InvalidEscape,
  InvalidNumber,
  ExpectedColon,
  ExpectedCommaOrBracket,
  ExpectedCommaOrBrace,
  KeyMustBeString,
  ExpectedValue,
};

std::string_view syntax_text(SyntaxFault fault) {
  switch (fault) {
    case SyntaxFault::EndOfInput: return "EOF while parsing a value";
    case SyntaxFault::TrailingCharacters: return "trailing characters";
    case SyntaxFault::NumberOutOfRange: return "number out of range";
    case SyntaxFault::InvalidUnicode: return "invalid unicode code point";
    case SyntaxFault::ControlCharacter:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case SyntaxFault::InvalidEscape: return "invalid escape";
    case SyntaxFault::InvalidNumber: return "invalid number";
    case SyntaxFault::ExpectedColon: return "expected `:`";
    case SyntaxFault::ExpectedCommaOrBracket: return "expected `,` or `]`";
    case SyntaxFault::ExpectedCommaOrBrace: return "expected `,` or `}`";
    case SyntaxFault::KeyMustBeString: return "key must be a string";
    case SyntaxFault::ExpectedValue: return "expected value";
  }
  return "expected value";
}

// How a string literal ends, read as the parser reads it: closed by its
// quote, refused for a fault of its own, or broken off (no closing quote, a
// code unit escape without four hex digits). The parser reads one byte at a
// time and stops just after the first byte that does not fit, or at the end
// of the text (`at_end`) when the text ends first.
struct StringLiteralEnd {
  enum Kind { Closed, Faulty, Broken };
  Kind kind;
  SyntaxFault fault = SyntaxFault::ExpectedValue;
  bool at_end = false;
};

// The four hex digits of a code unit escape at `at`, as a number.
std::optional<unsigned> read_code_unit(std::string_view text, std::size_t& at) {
  unsigned unit = 0;
  for (int i = 0; i < 4; ++i) {
    if (at >= text.size()) return std::nullopt;
    const auto c = static_cast<unsigned char>(text[at]);
    const unsigned char lower = c | 0x20;
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (lower >= 'a' && lower <= 'f') {
      digit = lower - 'a' + 10;
    } else {
      return std::nullopt;
    }
    unit = unit * 16 + digit;
    ++at;
  }
  return unit;
}

// Reads the content of the string literal that begins at `at` (just after
// its opening quote) as the parser does; `ran_out` tells that the text
// ended before the literal did.
StringLiteralEnd read_literal_content(std::string_view text, std::size_t& at, bool& ran_out) {
  const StringLiteralEnd unicode{StringLiteralEnd::Faulty, SyntaxFault::InvalidUnicode};
  // Takes the next byte, as the parser does even when it does not fit.
  auto take_in = [&](unsigned char low, unsigned char high) {
    if (at >= text.size()) {
      ran_out = true;
      return false;
    }
    const auto c = static_cast<unsigned char>(text[at++]);
    return c >= low && c <= high;
  };
  auto take = [&](char c) { return take_in(static_cast<unsigned char>(c), static_cast<unsigned char>(c)); };
  auto take_code_unit = [&]() {
    const std::optional<unsigned> unit = read_code_unit(text, at);
    if (!unit) take_in(0, 0);  // the byte that is no hex digit
    return unit;
  };
  while (true) {
    if (at >= text.size()) {
      ran_out = true;
      return {StringLiteralEnd::Broken};
    }
    const auto c = static_cast<unsigned char>(text[at]);
    ++at;
    if (c == '"') return {StringLiteralEnd::Closed};
    if (c < 0x20) return {StringLiteralEnd::Faulty, SyntaxFault::ControlCharacter};
    if (c == '\\') {
      if (at >= text.size()) {
        ran_out = true;
        return {StringLiteralEnd::Faulty, SyntaxFault::InvalidEscape};
      }
      const char escaped = text[at++];
      if (escaped != 'u') {
        if (std::string_view("\"\\/bfnrt").find(escaped) == std::string_view::npos)
          return {StringLiteralEnd::Faulty, SyntaxFault::InvalidEscape};
        continue;
      }
      const std::optional<unsigned> unit = take_code_unit();
      if (!unit) return {StringLiteralEnd::Broken};
      if (*unit >= 0xDC00 && *unit <= 0xDFFF) return unicode;
      if (*unit >= 0xD800 && *unit <= 0xDBFF) {
        if (!take('\\') || !take('u')) return unicode;
        const std::optional<unsigned> low = take_code_unit();
        if (!low) return {StringLiteralEnd::Broken};
        if (*low < 0xDC00 || *low > 0xDFFF) return unicode;
      }
      continue;
    }
    if (c < 0x80) continue;
    // UTF-8 as it is well-formed: the ranges of each lead byte's followers.
    bool well_formed = false;
    if (c >= 0xC2 && c <= 0xDF) {
      well_formed = take_in(0x80, 0xBF);
    } else if (c == 0xE0) {
      well_formed = take_in(0xA0, 0xBF) && take_in(0x80, 0xBF);
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
      well_formed = take_in(0x80, 0xBF) && take_in(0x80, 0xBF);
    } else if (c == 0xED) {
      well_formed = take_in(0x80, 0x9F) && take_in(0x80, 0xBF);
    } else if (c == 0xF0) {
      well_formed = take_in(0x90, 0xBF) && take_in(0x80, 0xBF) && take_in(0x80, 0xBF);
    } else if (c >= 0xF1 && c <= 0xF3) {
      well_formed = take_in(0x80, 0xBF) && take_in(0x80, 0xBF) && take_in(0x80, 0xBF);
    } else if (c == 0xF4) {
      well_formed = take_in(0x80, 0x8F) && take_in(0x80, 0xBF) && take_in(0x80, 0xBF);
    }
    if (!well_formed) return unicode;
  }
}

// Reads the string literal whose content begins at `at` (just after its
// opening quote); `at` ends after the closing quote of a Closed one, and
// where the parser stops reading any other.
StringLiteralEnd read_string_literal(std::string_view text, std::size_t& at) {
  bool ran_out = false;
  StringLiteralEnd end = read_literal_content(text, at, ran_out);
  end.at_end = ran_out;
  return end;
}

}  // namespace

namespace json_detail {

std::vector<StringLiteral> mask_string_literals(std::string_view text, char* masked) {
  std::vector<StringLiteral> literals;
  for (std::size_t at = text.find('"'); at != std::string_view::npos; at = text.find('"', at)) {
    const std::size_t start = ++at;
    const StringLiteralEnd end = read_string_literal(text, at);
    if (end.kind != StringLiteralEnd::Closed) {
      // The parse fails here at the latest. Only the byte the parser stops
      // at must still break the literal, and it reads nothing after it.
      std::fill(masked + start, masked + text.size(), 'x');
      if (!end.at_end) masked[at - 1] = '\x01';
      break;
    }
    const std::size_t size = at - 1 - start;
    std::fill_n(masked + start, size, 'x');
    literals.push_back({start, size});
  }
  return literals;
}

}  // namespace json_detail

namespace {

// The strings of a document as the parser reports them: the parser only
// reads the masked copy (json_detail::mask_string_literals), and each text
// is decoded here from the original, in place over its own literal in that
// copy, which the parser has read past by the time it reports the string.
class StringTexts {
 public:
  // `masked` holds a copy of `text`, whose string literals are masked now.
  StringTexts(std::string_view text, char* masked)
      : text_(text), masked_(masked), literals_(json_detail::mask_string_literals(text, masked)) {}

  // The text of the next string the parser reports.
  std::string_view next() {
    if (next_ == literals_.size()) return {};
    const json_detail::StringLiteral literal = literals_[next_++];
    const std::string_view raw = text_.substr(literal.start, literal.size);
    char* const begin = masked_ + literal.start;
    char* out = begin;
    std::size_t at = 0;
    while (true) {
      // The bytes up to the next escape are their own text.
      const std::size_t escape = std::min(raw.find('\\', at), raw.size());
      out = std::copy(raw.data() + at, raw.data() + escape, out);
      if (escape == raw.size()) break;
      const char escaped = raw[escape + 1];
      at = escape + 2;
      switch (escaped) {
        case 'b': *out++ = '\b'; break;
        case 'f': *out++ = '\f'; break;
        case 'n': *out++ = '\n'; break;
        case 'r': *out++ = '\r'; break;
        case 't': *out++ = '\t'; break;
        case 'u': {
          std::uint32_t point = *read_code_unit(raw, at);
          if (point >= 0xD800 && point <= 0xDBFF) {
            at += 2;
            point = 0x10000 + ((point - 0xD800) << 10) + (*read_code_unit(raw, at) - 0xDC00);
          }
          out += encode_utf8(point, out);
          break;
        }
        default: *out++ = escaped;
      }
    }
    return {begin, static_cast<std::size_t>(out - begin)};
  }

 private:
  static std::size_t encode_utf8(std::uint32_t point, char* out) {
    auto byte = [](std::uint32_t bits) { return static_cast<char>(static_cast<unsigned char>(bits)); };
    if (point < 0x80) {
      out[0] = byte(point);
      return 1;
    }
    if (point < 0x800) {
      out[0] = byte(0xC0 | (point >> 6));
      out[1] = byte(0x80 | (point & 0x3F));
      return 2;
    }
    if (point < 0x10000) {
      out[0] = byte(0xE0 | (point >> 12));
      out[1] = byte(0x80 | ((point >> 6) & 0x3F));
      out[2] = byte(0x80 | (point & 0x3F));
      return 3;
    }
    out[0] = byte(0xF0 | (point >> 18));
    out[1] = byte(0x80 | ((point >> 12) & 0x3F));
    out[2] = byte(0x80 | ((point >> 6) & 0x3F));
    out[3] = byte(0x80 | (point & 0x3F));
    return 4;
  }

  std::string_view text_;
  char* masked_;
  std::vector<json_detail::StringLiteral> literals_;
  std::size_t next_ = 0;
};

bool DocumentBuilder::string(Json::string_t& /*masked*/) {
  add(JsonValue::Kind::String, tracker_.now);
  nodes_.back().text = texts_.next();
  return true;
}

bool DocumentBuilder::key(Json::string_t& /*masked*/) {
  pending_name_ = texts_.next();
  pending_name_position_ = tracker_.now;
  return true;
}

// Reads a text that the parser refused up to its first fault, by the
// grammar the parser follows, to name the fault. Where the fault stands is
// the parser's to say; this only says what it is. A token that is broken in
// a way without a name of its own (an unclosed string, a misspelt literal, a
// byte that begins no token, a code unit escape without four hex digits) is named by
// what was expected where it stands, as is any token that is whole but out
// of place.
class SyntaxFaultFinder {
 public:
  explicit SyntaxFaultFinder(std::string_view text) : text_(text) {}

  SyntaxFault find() {
    std::vector<bool> in_array;
    Token token = next_token();
    while (true) {
      // A value is expected.
      if (token.kind == Token::BeginArray) {
        token = next_token();
        if (token.kind != Token::EndArray) {
          in_array.push_back(true);
          continue;
        }
      } else if (token.kind == Token::BeginObject) {
        token = next_token();
        if (token.kind != Token::EndObject) {
          if (auto fault = read_key(token)) return *fault;
          in_array.push_back(false);
          token = next_token();
          continue;
        }
      } else if (token.kind != Token::String && token.kind != Token::Scalar) {
        return fault_of(token, SyntaxFault::ExpectedValue);
      }
      // A value ended: what may follow it.
      while (true) {
        token = next_token();
        if (in_array.empty()) return fault_of(token, SyntaxFault::TrailingCharacters);
        const bool array = in_array.back();
        if (token.kind == Token::Comma) break;
        if (token.kind != (array ? Token::EndArray : Token::EndObject))
          return fault_of(token,
                          array ? SyntaxFault::ExpectedCommaOrBracket : SyntaxFault::ExpectedCommaOrBrace);
        in_array.pop_back();
      }
      token = next_token();
      if (!in_array.back()) {
        if (auto fault = read_key(token)) return *fault;
        token = next_token();
      }
    }
  }

 private:
  struct Token {
    enum Kind {
      End,
      BeginArray,
      EndArray,
      BeginObject,
      EndObject,
      Colon,
      Comma,
      String,
      Scalar,
      Faulty,
      Broken
    };
    Kind kind;
    // What is wrong with a Faulty token.
    SyntaxFault fault = SyntaxFault::ExpectedValue;
  };

  // The fault where `token` stands and `expected` was wanted.
  static SyntaxFault fault_of(Token token, SyntaxFault expected) {
    // After the value nothing may follow, whatever it is.
    if (expected == SyntaxFault::TrailingCharacters) return expected;
    if (token.kind == Token::End) return SyntaxFault::EndOfInput;
    if (token.kind == Token::Faulty) return token.fault;
    return expected;
  }

  // A member's name given as `token`, then its colon.
  std::optional<SyntaxFault> read_key(Token token) {
    if (token.kind != Token::String) return fault_of(token, SyntaxFault::KeyMustBeString);
    if (Token colon = next_token(); colon.kind != Token::Colon)
      return fault_of(colon, SyntaxFault::ExpectedColon);
    return std::nullopt;
  }

  bool at_end() const { return at_ >= text_.size(); }
  unsigned char peek() const { return static_cast<unsigned char>(text_[at_]); }
  bool take(char c) {
    if (at_end() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool take_digit() {
    if (at_end() || peek() < '0' || peek() > '9') return false;
    ++at_;
    return true;
  }
  Token next_token() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++at_;
    if (at_end()) return {Token::End};
    switch (text_[at_]) {
      case '[': ++at_; return {Token::BeginArray};
      case ']': ++at_; return {Token::EndArray};
      case '{': ++at_; return {Token::BeginObject};
      case '}': ++at_; return {Token::EndObject};
      case ':': ++at_; return {Token::Colon};
      case ',': ++at_; return {Token::Comma};
      case '"': ++at_; return string_token();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number();
        return {Token::Broken};
    }
  }

  Token literal(std::string_view word) {
    for (char c : word) {
      if (!take(c)) return {Token::Broken};
    }
    return {Token::Scalar};
  }

  Token number() {
    const Token invalid{Token::Faulty, SyntaxFault::InvalidNumber};
    take('-');
    if (!take('0')) {
      if (!take_digit()) return invalid;
      while (take_digit()) {
      }
    }
    if (take('.')) {
      if (!take_digit()) return invalid;
      while (take_digit()) {
      }
    }
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!take_digit()) return invalid;
      while (take_digit()) {
      }
    }
    return {Token::Scalar};
  }

  // After the opening quote.
  Token string_token() {
    const StringLiteralEnd end = read_string_literal(text_, at_);
    switch (end.kind) {
      case StringLiteralEnd::Closed: return {Token::String};
      case StringLiteralEnd::Faulty: return {Token::Faulty, end.fault};
      case StringLiteralEnd::Broken: break;
    }
    return {Token::Broken};
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// A float in its shortest form that reads back exactly, written with ".0"
// for whole numbers and an exponent only for very large or small magnitudes
// ("1.5", "100.0", "1e20", "1.5e-7").
std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
  if (ec != std::errc()) return "0.0";
  std::string scientific(buffer, end);
  std::string sign;
  if (scientific[0] == '-') {
    sign = "-";
    scientific.erase(0, 1);
  }
  const std::size_t e = scientific.find('e');
  std::string digits = scientific.substr(0, e);
  if (digits.size() > 1) digits.erase(1, 1);  // the point after the first digit
  const int exponent = std::stoi(scientific.substr(e + 1));
  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  std::string out = sign;
  if (point >= length && point <= 16) {
    out += digits + std::string(static_cast<std::size_t>(point - length), '0') + ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else {
    out += digits.substr(0, 1);
    if (length > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(point - 1);
  }
  return out;
}

// A text quoted the way the reader's messages show one, with control
// characters escaped so a message stays on one line.
std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          char hex[16];
          std::snprintf(hex, sizeof(hex), "\\u{%x}", byte);
          out += hex;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// JsonValue

const Node& JsonValue::node() const {
  return nodes_[index_];
}

JsonValue::Iterator& JsonValue::Iterator::operator++() {
  index_ = nodes_[index_].next_sibling;
  return *this;
}

JsonValue::Kind JsonValue::kind() const {
  return node().kind;
}
bool JsonValue::boolean() const {
  return node().boolean;
}
std::uint64_t JsonValue::unsigned_integer() const {
  return node().unsigned_integer;
}
std::int64_t JsonValue::signed_integer() const {
  return node().signed_integer;
}
double JsonValue::floating() const {
  return node().floating;
}
std::string_view JsonValue::text() const {
  return node().text;
}
std::string_view JsonValue::name() const {
  return node().name;
}
JsonPosition JsonValue::position() const {
  return node().position;
}
JsonPosition JsonValue::name_position() const {
  return node().name_position;
}
std::size_t JsonValue::size() const {
  return node().child_count;
}

JsonValue::Children JsonValue::children() const {
  return {Iterator(nodes_, node().first_child), Iterator(nodes_, kNoNode)};
}

std::string JsonValue::describe() const {
  switch (kind()) {
    case Kind::Null: return "null";
    case Kind::Boolean: return boolean() ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned: return "integer `" + std::to_string(unsigned_integer()) + "`";
    case Kind::Signed: return "integer `" + std::to_string(signed_integer()) + "`";
    case Kind::Float: return "floating point `" + format_float(floating()) + "`";
    case Kind::String: return "string " + quote_text(text());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

// ---------------------------------------------------------------------------
// JsonDocument

JsonDocument::JsonDocument() = default;
JsonDocument::JsonDocument(JsonDocument&&) noexcept = default;
JsonDocument& JsonDocument::operator=(JsonDocument&&) noexcept = default;
JsonDocument::~JsonDocument() = default;

JsonValue JsonDocument::root() const {
  return JsonValue(nodes_.data(), 0);
}

Result<JsonDocument> JsonDocument::parse(std::string_view text) {
  // The parser would skip a leading byte-order mark and stop at a NUL as if
  // the text ended there; both are refused where they stand instead, as
  // bytes that cannot begin a value.
  if (text.starts_with("\xEF\xBB\xBF")) return AppError::json("expected value" + position_suffix({1, 1}));
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    // Reading the same text with another control character in each NUL's
    // place gives the failure the first NUL deserves: trailing characters
    // after a value, a control character inside a string, or no value. No
    // control character is valid JSON, so the reading stops at the first
    // one; replacing them all at once keeps a text of many NULs to one copy
    // and one reading.
    std::string stand_in(text);
    std::replace(stand_in.begin() + static_cast<std::ptrdiff_t>(nul), stand_in.end(), '\0', '\x01');
    Result<JsonDocument> refused = parse(stand_in);
    wipe_string(stand_in);
    if (refused.ok())
      return AppError::json("trailing characters" + position_suffix(position_after(text, nul + 1)));
    return refused;
  }
  JsonDocument document;
  document.texts_ = SecretBuffer(text);
  char* masked = reinterpret_cast<char*>(document.texts_.data());
  StringTexts texts(text, masked);
  ReadTracker tracker;
  DocumentBuilder builder(document.nodes_, tracker, texts);
  TrackingIterator first(masked, &tracker);
  TrackingIterator last(masked + text.size(), &tracker);
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                                       /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception&) {
    // The parser reports through parse_error; this only guards against a
    // library that throws instead.
    return AppError::json(std::string("syntax error") + position_suffix(tracker.now));
  }
  if (builder.too_deep())
    return AppError::json("recursion limit exceeded" + position_suffix(*builder.too_deep()));
  if (!parsed || document.nodes_.empty()) {
    const SyntaxFault fault =
        builder.number_out_of_range() ? SyntaxFault::NumberOutOfRange : SyntaxFaultFinder(text).find();
    return AppError::json(std::string(syntax_text(fault)) +
                          position_suffix(position_after(text, builder.error_offset())));
  }
  return document;
}

// ---------------------------------------------------------------------------
// Reading

namespace json_detail {

AppError Failure::at(JsonPosition position, std::string message) const {
  if (style_ == JsonErrorStyle::WithPosition) message += position_suffix(position);
  return AppError::json(std::move(message));
}

AppError Failure::invalid_type(JsonValue value, std::string_view expected) const {
  // Only the type of a string: its content may be a secret sent in the wrong
  // shape, and failure texts travel as far as crash reports.
  const std::string got = value.kind() == JsonValue::Kind::String ? "string" : value.describe();
  return at(value.position(), "invalid type: " + got + ", expected " + std::string(expected));
}

AppError Failure::invalid_value(JsonValue value, std::string_view expected) const {
  return at(value.position(), "invalid value: " + value.describe() + ", expected " + std::string(expected));
}

AppError Failure::missing_field(JsonValue record, std::string_view field) const {
  return at(record.position(), "missing field `" + std::string(field) + "`");
}

AppError Failure::duplicate_field(JsonValue member) const {
  return at(member.name_position(), "duplicate field `" + std::string(member.name()) + "`");
}

AppError Failure::invalid_length(JsonValue array, std::string_view record, std::size_t fields) const {
  return at(array.position(), "invalid length " + std::to_string(array.size()) + ", expected struct " +
                                  std::string(record) + " with " + std::to_string(fields) +
                                  (fields == 1 ? " element" : " elements"));
}

AppError Failure::unknown_variant(JsonPosition position, std::string_view variant,
                                  const std::vector<std::string_view>& known) const {
  std::string message = "unknown variant `" + std::string(variant) + "`, ";
  if (known.empty()) {
    message += "there are no variants";
  } else {
    message += "expected ";
    if (known.size() > 2) message += "one of ";
    for (std::size_t i = 0; i < known.size(); ++i) {
      if (i > 0) message += (known.size() == 2) ? " or " : ", ";
      message += "`" + std::string(known[i]) + "`";
    }
  }
  return at(position, std::move(message));
}

Result<std::string> read_string(JsonValue value, const Failure& failure) {
  if (value.kind() != JsonValue::Kind::String) return failure.invalid_type(value, "a string");
  return std::string(value.text());
}

Result<SecretBuffer> read_secret(JsonValue value, const Failure& failure) {
  if (value.kind() != JsonValue::Kind::String) return failure.invalid_type(value, "a string");
  return SecretBuffer(value.text());
}

Result<bool> read_bool(JsonValue value, const Failure& failure) {
  if (value.kind() != JsonValue::Kind::Boolean) return failure.invalid_type(value, "a boolean");
  return value.boolean();
}

Result<std::int64_t> read_i64(JsonValue value, const Failure& failure) {
  switch (value.kind()) {
    case JsonValue::Kind::Signed: return value.signed_integer();
    case JsonValue::Kind::Unsigned:
      if (value.unsigned_integer() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return failure.invalid_value(value, "i64");
      return static_cast<std::int64_t>(value.unsigned_integer());
    default: return failure.invalid_type(value, "i64");
  }
}

Result<nlohmann::json> read_any(JsonValue value) {
  // Built with a list of the values still to copy rather than by recursion.
  // Arrays reserve their length first, so the places handed out stay put.
  nlohmann::json root;
  std::vector<std::pair<JsonValue, nlohmann::json*>> pending{{value, &root}};
  while (!pending.empty()) {
    auto [from, to] = pending.back();
    pending.pop_back();
    switch (from.kind()) {
      case JsonValue::Kind::Null: *to = nullptr; break;
      case JsonValue::Kind::Boolean: *to = from.boolean(); break;
      case JsonValue::Kind::Unsigned: *to = from.unsigned_integer(); break;
      case JsonValue::Kind::Signed: *to = from.signed_integer(); break;
      case JsonValue::Kind::Float: *to = from.floating(); break;
      case JsonValue::Kind::String: *to = std::string(from.text()); break;
      case JsonValue::Kind::Array: {
        *to = nlohmann::json::array();
        auto& elements = to->get_ref<nlohmann::json::array_t&>();
        elements.reserve(from.size());
        for (JsonValue element : from.children()) {
          elements.emplace_back();
          pending.emplace_back(element, &elements.back());
        }
        break;
      }
      case JsonValue::Kind::Object: {
        *to = nlohmann::json::object();
        // A repeated name keeps its last value, as the library's own parser does.
        std::unordered_map<nlohmann::json*, std::size_t> queued;
        for (JsonValue member : from.children()) {
          nlohmann::json* slot = &(*to)[std::string(member.name())];
          auto [at, added] = queued.emplace(slot, pending.size());
          if (added) {
            pending.emplace_back(member, slot);
          } else {
            pending[at->second].first = member;
          }
        }
        break;
      }
    }
  }
  return root;
}

Result<JsonMap> read_map(JsonValue value, const Failure& failure) {
  if (value.kind() != JsonValue::Kind::Object) return failure.invalid_type(value, "a map");
  KL_ASSIGN_OR_RETURN(nlohmann::json members, read_any(value));
  return JsonMap{std::move(members)};
}

Result<VariantSpelling> read_variant_spelling(JsonValue value, const Failure& failure) {
  if (value.kind() == JsonValue::Kind::String)
    return VariantSpelling{value.text(), std::nullopt, value.position()};
  if (value.kind() == JsonValue::Kind::Object) {
    if (value.size() != 1) return failure.invalid_value(value, "map with a single key");
    JsonValue member = *value.children().begin();
    return VariantSpelling{member.name(), member, member.name_position()};
  }
  return failure.invalid_type(value, "string or map");
}

}  // namespace json_detail

}  // namespace keyloft
