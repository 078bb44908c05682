#include "menu/context_menu.h"

#include <algorithm>

#include "url/url.h"

namespace zelk {
namespace {

// The items of the engine that stay. Anything else goes: the items that open a new window, the
// developer's inspector, "Open Link" (which "Open Link in Browser" replaces) and any item this
// program does not know.
bool kept(MenuItem item) {
  switch (item) {
    case MenuItem::separator:
    case MenuItem::copy:
    case MenuItem::cut:
    case MenuItem::paste:
    case MenuItem::paste_as_plain_text:
    case MenuItem::delete_selection:
    case MenuItem::select_all:
    case MenuItem::undo:
    case MenuItem::redo:
    case MenuItem::spelling:
    case MenuItem::input_methods:
    case MenuItem::unicode:
    case MenuItem::copy_link:
    case MenuItem::download_link:
    case MenuItem::copy_image:
    case MenuItem::copy_image_address:
    case MenuItem::download_image:
    case MenuItem::copy_media_link:
    case MenuItem::download_media:
    case MenuItem::media_control:
    case MenuItem::back:
    case MenuItem::forward:
    case MenuItem::stop:
    case MenuItem::reload:
    case MenuItem::print:
      return true;
    case MenuItem::other:
    case MenuItem::open_link:
    case MenuItem::open_link_in_new_window:
    case MenuItem::open_image_in_new_window:
    case MenuItem::open_frame_in_new_window:
    case MenuItem::open_media_in_new_window:
    case MenuItem::inspect:
      return false;
  }
  return false;
}

bool is_link_item(MenuItem item) {
  return item == MenuItem::open_link || item == MenuItem::open_link_in_new_window || item == MenuItem::copy_link ||
         item == MenuItem::download_link;
}

bool is_web_link(const std::string& url) {
  auto parsed = url::parse(url);
  return parsed && (parsed->scheme() == "http" || parsed->scheme() == "https");
}

ContextMenuEntry own_entry(std::string label, std::function<void()> activate, std::optional<bool> checked = {}) {
  return ContextMenuEntry{
      .engine_index = std::nullopt, .label = std::move(label), .activate = std::move(activate), .checked = checked};
}

ContextMenuEntry browser_entry(const std::string& url, const OpenInBrowser& open_in_browser) {
  return own_entry(OPEN_IN_BROWSER_LABEL, [open_in_browser, url] {
    if (open_in_browser) {
      open_in_browser(url);
    }
  });
}

// The menu of the page itself, not of something on it.
bool is_page_menu(const ContextMenuRequest& request) {
  return request.link_url.empty() && !request.editable && !request.image && !request.media;
}

}  // namespace

std::vector<ContextMenuEntry> context_menu(const ContextMenuRequest& request, const MenuActions& actions) {
  std::vector<ContextMenuEntry> menu;
  const auto ends_in_separator = [&] {
    return !menu.empty() && menu.back().engine_index && request.items[*menu.back().engine_index] == MenuItem::separator;
  };
  bool browser_item_due = is_web_link(request.link_url);
  const OpenInBrowser& open_in_browser = actions.open_in_browser;
  for (std::size_t i = 0; i < request.items.size(); ++i) {
    const MenuItem item = request.items[i];
    if (browser_item_due && is_link_item(item)) {
      menu.push_back(browser_entry(request.link_url, open_in_browser));  // it leads the link's items
      browser_item_due = false;
    }
    if (!kept(item) || (item == MenuItem::separator && (menu.empty() || ends_in_separator()))) {
      continue;
    }
    menu.push_back(ContextMenuEntry{.engine_index = i, .label = {}, .activate = {}, .checked = {}});
  }
  if (browser_item_due) {
    menu.insert(menu.begin(), browser_entry(request.link_url, open_in_browser));
  }
  while (ends_in_separator()) {
    menu.pop_back();
  }
  // The program's items close the menu, after a line.
  const auto append = [&](ContextMenuEntry entry) {
    if (!menu.empty()) {
      menu.push_back(own_entry({}, {}));
    }
    menu.push_back(std::move(entry));
  };
  // An engine with a print item of its own keeps it, and where its menu has none, no page's does.
  const bool engine_prints =
      std::find(request.items.begin(), request.items.end(), MenuItem::print) != request.items.end();
  if (actions.print && is_page_menu(request) && !engine_prints) {
    append(own_entry(PRINT_LABEL, actions.print));
  }
  if (actions.spell_checking && request.editable) {
    append(own_entry(
        CHECK_SPELLING_LABEL,
        [set = actions.set_spell_checking, on = !*actions.spell_checking] {
          if (set) {
            set(on);
          }
        },
        actions.spell_checking));
  }
  return menu;
}

}  // namespace zelk
