// Which options a web view is given, and what its backend honours of them.
#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <type_traits>

#include "shell/webview.h"

namespace zelk {
namespace {

const WebViewOptions DEFAULTS{};

// Where WebViewOptions keeps each group of options.
template <typename Group>
constexpr Group WebViewOptions::* GROUP = nullptr;
// Each group needs a specialization such as this one. A group without one falls back to the null
// pointer of the primary template, and the static_assert in member_of then stops the build.
template <>
constexpr auto GROUP<WebViewOptions::Page> = &WebViewOptions::page;
template <>
constexpr auto GROUP<WebViewOptions::Navigation> = &WebViewOptions::navigation;
template <>
constexpr auto GROUP<WebViewOptions::Events> = &WebViewOptions::events;
template <>
constexpr auto GROUP<WebViewOptions::Recovery> = &WebViewOptions::recovery;
template <>
constexpr auto GROUP<WebViewOptions::Permissions> = &WebViewOptions::permissions;
template <>
constexpr auto GROUP<WebViewOptions::Chrome> = &WebViewOptions::chrome;

// The group a member of a group belongs to.
template <typename Member>
struct GroupOf;
// Takes a pointer-to-member type apart to find its group. The type of
// &WebViewOptions::Page::zoom_level is double WebViewOptions::Page::*, so Group is Page and the
// value below is &WebViewOptions::page.
template <typename Group, typename Type>
struct GroupOf<Type Group::*> {
  static constexpr auto group = GROUP<Group>;
};

// A handler is given when it is set; a setting or a text when it differs from its default.
template <auto group, auto member>
bool given(const WebViewOptions& options) {
  const auto& value = (options.*group).*member;
  // A std::function has no comparison with another std::function, so handlers take the second
  // branch and count as given when they hold a target. Booleans, numbers and strings take the
  // first. The choice has to be made at compile time, as the comparison would not compile for a
  // handler.
  if constexpr (std::equality_comparable<std::remove_cvref_t<decltype(value)>>) {
    return !(value == (DEFAULTS.*group).*member);
  } else {
    return static_cast<bool>(value);
  }
}

// For a handler the default is empty, so the assignment drops the callable and what it captured. A
// setting goes to its declared default, which need not be false: swipe_navigation returns to true.
template <auto group, auto member>
void take_back(WebViewOptions& options) {
  (options.*group).*member = (DEFAULTS.*group).*member;
}

// One row of the table. The two plain function pointers hide the member's type, so that rows for
// strings, booleans, numbers and handlers fit in one array.
struct Member {
  WebViewOption option;
  std::string_view name;
  bool (*given)(const WebViewOptions&);
  void (*take_back)(WebViewOptions&);
};

// Builds a row from the member pointer alone: the group is derived from its type, so a row can't
// pair a member with the wrong group. The option and the name are passed by hand and must match
// the member.
template <auto member>
constexpr Member member_of(WebViewOption option, std::string_view name) {
  constexpr auto group = GroupOf<decltype(member)>::group;
  static_assert(group != nullptr, "a member of a group that WebViewOptions keeps");
  return {option, name, &given<group, member>, &take_back<group, member>};
}

// The position of a row is its lookup key: member() indexes with the enumerator's value. A new
// option needs its enumerator and its row at the same position.
constexpr std::array MEMBERS = {
    member_of<&WebViewOptions::Page::html>(WebViewOption::html, "html"),
    member_of<&WebViewOptions::Page::clipboard_read>(WebViewOption::clipboard_read, "clipboard_read"),
    member_of<&WebViewOptions::Page::developer_tools>(WebViewOption::developer_tools, "developer_tools"),
    member_of<&WebViewOptions::Navigation::swipe_navigation>(WebViewOption::swipe_navigation, "swipe_navigation"),
    member_of<&WebViewOptions::Page::focus_on_creation>(WebViewOption::focus_on_creation, "focus_on_creation"),
    member_of<&WebViewOptions::Page::zoom_level>(WebViewOption::zoom_level, "zoom_level"),
    member_of<&WebViewOptions::Navigation::navigation_hook>(WebViewOption::navigation_hook, "navigation_hook"),
    member_of<&WebViewOptions::Navigation::new_window_hook>(WebViewOption::new_window_hook, "new_window_hook"),
    member_of<&WebViewOptions::Events::message_handler>(WebViewOption::message_handler, "message_handler"),
    member_of<&WebViewOptions::Navigation::in_window>(WebViewOption::in_window, "in_window"),
    member_of<&WebViewOptions::Navigation::navigation_rules>(WebViewOption::navigation_rules, "navigation_rules"),
    member_of<&WebViewOptions::Navigation::link_click_hook>(WebViewOption::link_click_hook, "link_click_hook"),
    member_of<&WebViewOptions::Permissions::permission_handler>(WebViewOption::permission_handler,
                                                                "permission_handler"),
    member_of<&WebViewOptions::Permissions::permission_state>(WebViewOption::permission_state, "permission_state"),
    member_of<&WebViewOptions::Permissions::notification_origins>(WebViewOption::notification_origins,
                                                                  "notification_origins"),
    member_of<&WebViewOptions::Permissions::notification_clicked>(WebViewOption::notification_clicked,
                                                                  "notification_clicked"),
    member_of<&WebViewOptions::Events::title_handler>(WebViewOption::title_handler, "title_handler"),
    member_of<&WebViewOptions::Chrome::input_hook>(WebViewOption::input_hook, "input_hook"),
    member_of<&WebViewOptions::Chrome::match_count_text>(WebViewOption::match_count_text, "match_count_text"),
    member_of<&WebViewOptions::Chrome::context_menu>(WebViewOption::context_menu, "context_menu"),
    member_of<&WebViewOptions::Chrome::dialog_title>(WebViewOption::dialog_title, "dialog_title"),
    member_of<&WebViewOptions::Recovery::load_failure_handler>(WebViewOption::load_failure_handler,
                                                               "load_failure_handler"),
    member_of<&WebViewOptions::Recovery::page_end_handler>(WebViewOption::page_end_handler, "page_end_handler"),
    member_of<&WebViewOptions::Events::page_load_handler>(WebViewOption::page_load_handler, "page_load_handler"),
    member_of<&WebViewOptions::Page::spell_checking>(WebViewOption::spell_checking, "spell_checking"),
    member_of<&WebViewOptions::Page::spelling_dictionaries>(WebViewOption::spelling_dictionaries,
                                                            "spelling_dictionaries"),
    member_of<&WebViewOptions::Events::zoom_changed>(WebViewOption::zoom_changed, "zoom_changed"),
    member_of<&WebViewOptions::Recovery::system_event_handler>(WebViewOption::system_event_handler,
                                                               "system_event_handler"),
    member_of<&WebViewOptions::Permissions::notification_shown>(WebViewOption::notification_shown,
                                                                "notification_shown"),
    member_of<&WebViewOptions::Events::document_started>(WebViewOption::document_started, "document_started"),
};

// One row per option, in the enumeration's order.
constexpr bool rows_in_order() {
  // The enumerators have no explicit values and so count from 0, which lets the index be cast: row
  // 5 has to hold zoom_level, the sixth enumerator.
  for (std::size_t i = 0; i < MEMBERS.size(); ++i) {
    if (MEMBERS[i].option != static_cast<WebViewOption>(i)) {
      return false;
    }
  }
  // The loop sees only rows that exist, so a table short of its last row would pass it. This line
  // names the last enumerator to catch that, and has to change when another is added after it.
  return MEMBERS.back().option == WebViewOption::document_started;
}
static_assert(rows_in_order());

// A value outside the enumeration makes at() throw std::out_of_range instead of reading past the
// table.
const Member& member(WebViewOption option) { return MEMBERS.at(static_cast<std::size_t>(option)); }

}  // namespace

bool WebViewSupport::honours(WebViewOption option) const {
  // A linear search over a short list: order and duplicates don't matter, and an empty list
  // honours nothing.
  return std::find(options.begin(), options.end(), option) != options.end();
}

bool WebViewSupport::offers(WebViewCommand command) const {
  return std::find(commands.begin(), commands.end(), command) != commands.end();
}

// The view points at a string literal in the table, so it stays valid for the whole run.
std::string_view option_name(WebViewOption option) { return member(option).name; }

std::vector<WebViewOption> options_given(const WebViewOptions& options) {
  std::vector<WebViewOption> found;
  // Walking the table gives the result in the enumeration's order, with each option at most once.
  for (const Member& row : MEMBERS) {
    if (row.given(options)) {
      found.push_back(row.option);
    }
  }
  return found;
}

std::vector<WebViewOption> options_not_honoured(const WebViewOptions& options, const WebViewSupport& support) {
  std::vector<WebViewOption> found = options_given(options);
  // Removal keeps the order of the rest. With html and a zoom_level of 1.5 given and only html
  // honoured, zoom_level is left.
  std::erase_if(found, [&](WebViewOption option) { return support.honours(option); });
  return found;
}

void keep_honoured(WebViewOptions& options, const WebViewSupport& support) {
  // The list is complete before the first option is taken back, so changing the options inside the
  // loop can't disturb it. Afterwards options_not_honoured finds nothing for the same support, and
  // a second call changes nothing.
  for (WebViewOption option : options_not_honoured(options, support)) {
    member(option).take_back(options);
  }
}

}  // namespace zelk
