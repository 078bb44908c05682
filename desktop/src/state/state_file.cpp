// The state file codec. The reader runs on the JSON library's SAX events rather than on a
// parsed document, because a document keeps only one of two repeated keys and a repeated field
// or label has to reject the file; the numeric ranges of the fields are checked here, not by the library.
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "state/window_state.h"

namespace zelk {
namespace {

constexpr std::array<std::string_view, 10> FIELD_NAMES = {
    "width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen",
};
constexpr std::uint32_t ALL_FIELDS = (1U << FIELD_NAMES.size()) - 1;

std::optional<std::size_t> field_index(std::string_view name) {
  for (std::size_t i = 0; i < FIELD_NAMES.size(); ++i) {
    if (FIELD_NAMES[i] == name) {
      return i;
    }
  }
  return std::nullopt;
}

// One JSON scalar as the SAX interface reports it.
struct Scalar {
  enum class Kind { non_negative, negative, boolean, other };
  Kind kind = Kind::other;
  std::uint64_t magnitude = 0;  // non_negative
  std::int64_t value = 0;       // negative
  bool flag = false;            // boolean
};

bool store_field(WindowSnapshot& snapshot, std::size_t index, const Scalar& scalar) {
  using Kind = Scalar::Kind;
  if (index < 2) {
    if (scalar.kind != Kind::non_negative || scalar.magnitude > std::numeric_limits<std::uint32_t>::max()) {
      return false;
    }
    const auto value = static_cast<std::uint32_t>(scalar.magnitude);
    (index == 0 ? snapshot.width : snapshot.height) = value;
    return true;
  }
  if (index < 6) {
    std::int32_t value = 0;
    if (scalar.kind == Kind::non_negative &&
        scalar.magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      value = static_cast<std::int32_t>(scalar.magnitude);
    } else if (scalar.kind == Kind::negative && scalar.value >= std::numeric_limits<std::int32_t>::min()) {
      value = static_cast<std::int32_t>(scalar.value);
    } else {
      return false;
    }
    std::int32_t* fields[] = {&snapshot.x, &snapshot.y, &snapshot.prev_x, &snapshot.prev_y};
    *fields[index - 2] = value;
    return true;
  }
  if (scalar.kind != Kind::boolean) {
    return false;
  }
  bool* flags[] = {&snapshot.maximized, &snapshot.visible, &snapshot.decorated, &snapshot.fullscreen};
  *flags[index - 6] = scalar.flag;
  return true;
}

// Returning false from any event stops the parse and rejects the file.
class StateFileReader {
 public:
  using json = nlohmann::json;

  StateTable table;

  bool null() { return scalar({}); }
  bool boolean(bool flag) { return scalar({.kind = Scalar::Kind::boolean, .flag = flag}); }
  bool number_integer(json::number_integer_t value) {
    // The lexer reports "-0" as a signed zero; it is still an in-range zero.
    if (value >= 0) {
      return scalar({.kind = Scalar::Kind::non_negative, .magnitude = static_cast<std::uint64_t>(value)});
    }
    return scalar({.kind = Scalar::Kind::negative, .value = value});
  }
  bool number_unsigned(json::number_unsigned_t value) {
    return scalar({.kind = Scalar::Kind::non_negative, .magnitude = value});
  }
  bool number_float(json::number_float_t /*value*/, const json::string_t& /*text*/) { return scalar({}); }
  bool string(json::string_t& /*value*/) { return scalar({}); }
  bool binary(json::binary_t& /*value*/) { return false; }

  bool start_object(std::size_t /*elements*/) {
    switch (where_) {
      case Where::before_top:
        where_ = Where::in_table;
        return true;
      case Where::in_table:
        begin_entry(Where::in_entry_object);
        return true;
      case Where::in_entry_object:
        return begin_skip();
      case Where::skipping:
        ++skip_depth_;
        return true;
      case Where::in_entry_array:
      case Where::done:
        return false;
    }
    return false;
  }

  bool start_array(std::size_t /*elements*/) {
    switch (where_) {
      case Where::in_table:
        begin_entry(Where::in_entry_array);
        return true;
      case Where::in_entry_object:
        return begin_skip();
      case Where::skipping:
        ++skip_depth_;
        return true;
      case Where::before_top:
      case Where::in_entry_array:
      case Where::done:
        return false;
    }
    return false;
  }

  bool key(json::string_t& name) {
    switch (where_) {
      case Where::in_table:
        label_ = name;
        return true;
      case Where::in_entry_object:
        pending_ = field_index(name);
        if (pending_) {
          const std::uint32_t bit = 1U << *pending_;
          if ((seen_ & bit) != 0) {
            return false;
          }
          seen_ |= bit;
        }
        return true;
      case Where::skipping:
        return true;
      case Where::before_top:
      case Where::in_entry_array:
      case Where::done:
        return false;
    }
    return false;
  }

  bool end_object() {
    switch (where_) {
      case Where::in_table:
        where_ = Where::done;
        return true;
      case Where::in_entry_object:
        return end_entry(seen_ == ALL_FIELDS);
      case Where::skipping:
        end_skip();
        return true;
      case Where::before_top:
      case Where::in_entry_array:
      case Where::done:
        return false;
    }
    return false;
  }

  bool end_array() {
    switch (where_) {
      case Where::in_entry_array:
        return end_entry(index_ == FIELD_NAMES.size());
      case Where::skipping:
        end_skip();
        return true;
      case Where::before_top:
      case Where::in_table:
      case Where::in_entry_object:
      case Where::done:
        return false;
    }
    return false;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& /*error*/) {
    return false;
  }

  [[nodiscard]] bool complete() const { return where_ == Where::done; }

 private:
  enum class Where { before_top, in_table, in_entry_object, in_entry_array, skipping, done };

  bool scalar(const Scalar& value) {
    switch (where_) {
      case Where::in_entry_object:
        // A member with another name is ignored, whatever its value.
        return !pending_ || store_field(entry_, *pending_, value);
      case Where::in_entry_array:
        if (index_ >= FIELD_NAMES.size()) {
          return false;
        }
        ++index_;
        return store_field(entry_, index_ - 1, value);
      case Where::skipping:
        return true;
      case Where::before_top:
      case Where::in_table:
      case Where::done:
        return false;
    }
    return false;
  }

  void begin_entry(Where kind) {
    where_ = kind;
    entry_ = empty_snapshot();
    seen_ = 0;
    index_ = 0;
    pending_.reset();
  }

  bool end_entry(bool complete_entry) {
    // A repeated label rejects the file as a repeated field does: neither copy can be trusted.
    if (!complete_entry || !table.emplace(label_, entry_).second) {
      return false;
    }
    where_ = Where::in_table;
    return true;
  }

  // Only an ignored member may hold a container; a field never does.
  bool begin_skip() {
    if (pending_) {
      return false;
    }
    where_ = Where::skipping;
    skip_depth_ = 1;
    return true;
  }

  void end_skip() {
    if (--skip_depth_ == 0) {
      where_ = Where::in_entry_object;
    }
  }

  Where where_ = Where::before_top;
  std::string label_;
  WindowSnapshot entry_;
  std::uint32_t seen_ = 0;
  std::size_t index_ = 0;
  std::optional<std::size_t> pending_;
  std::size_t skip_depth_ = 0;
};

}  // namespace

std::string serialize_state_file(const StateTable& table) {
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  for (const auto& [label, snapshot] : table) {
    document[label] = nlohmann::ordered_json{
        {"width", snapshot.width},
        {"height", snapshot.height},
        {"x", snapshot.x},
        {"y", snapshot.y},
        {"prev_x", snapshot.prev_x},
        {"prev_y", snapshot.prev_y},
        {"maximized", snapshot.maximized},
        {"visible", snapshot.visible},
        {"decorated", snapshot.decorated},
        {"fullscreen", snapshot.fullscreen},
    };
  }
  // A label that is not valid UTF-8 is written with replacement characters instead of throwing.
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<StateTable> parse_state_file(std::string_view text) {
  // The library skips a byte order mark and takes a NUL byte for the end of the input; neither is
  // white space, and raw NUL is valid nowhere in JSON, so either rejects the file.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) {
    return fail(ErrorCode::invalid_input, "state file holds a byte order mark or a NUL byte");
  }
  StateFileReader reader;
  const bool parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json,
                                                /*strict=*/true,
                                                /*ignore_comments=*/false);
  if (!parsed || !reader.complete()) {
    return fail(ErrorCode::invalid_input, "state file rejected");
  }
  return std::move(reader.table);
}

}  // namespace zelk
