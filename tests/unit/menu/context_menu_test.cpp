// The context menu: what stays of the engine's menu, where "Open Link in Browser" goes, and what
// it opens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menu/context_menu.h"

namespace zelk {
namespace {

using M = MenuItem;

// The menu as text: the engine's items by their index, the program's by their label.
std::string shown(const std::vector<ContextMenuEntry>& menu) {
  std::string text;
  for (const auto& entry : menu) {
    text += text.empty() ? "" : " ";
    const std::string check = entry.checked ? (*entry.checked ? " on" : " off") : "";
    text += entry.engine_index ? std::to_string(*entry.engine_index) : "[" + entry.label + check + "]";
  }
  return text;
}

TEST(ContextMenu, KeepsWhatFitsOneWindowAndLeadsLinksWithTheBrowser) {
  struct Case {
    const char* name;
    std::vector<M> items;
    std::string link;
    std::string menu;
  };
  const Case cases[] = {
      {"a web link",
       {M::open_link, M::open_link_in_new_window, M::download_link, M::copy_link, M::separator, M::inspect},
       "https://example.org/a",
       "[Open Link in Browser] 2 3"},
      {"a link of the app",
       {M::open_link, M::open_link_in_new_window, M::download_link, M::copy_link},
       "http://localhost:47110/app/x",
       "[Open Link in Browser] 2 3"},
      {"a mail link: no browser item",
       {M::open_link, M::open_link_in_new_window, M::copy_link},
       "mailto:a@b.example",
       "2"},
      {"a javascript link", {M::open_link, M::copy_link}, "javascript:void 0", "1"},
      {"a link whose engine items are all gone still gets the browser item",
       {M::open_link_in_new_window, M::separator, M::copy},
       "https://example.org/",
       "[Open Link in Browser] 1 2"},
      {"a web link with no link items at all",
       {M::copy, M::select_all},
       "https://example.org/",
       "[Open Link in Browser] 0 1"},
      {"selected text", {M::copy, M::separator, M::select_all, M::separator, M::inspect}, "", "0 1 2"},
      {"an editable field",
       {M::undo, M::redo, M::separator, M::cut, M::copy, M::paste, M::paste_as_plain_text, M::delete_selection,
        M::separator, M::select_all, M::separator, M::input_methods, M::unicode, M::separator, M::inspect},
       "",
       "0 1 2 3 4 5 6 7 8 9 10 11 12"},
      {"a page background", {M::back, M::forward, M::stop, M::reload, M::separator, M::inspect}, "", "0 1 2 3"},
      {"an image",
       {M::open_image_in_new_window, M::download_image, M::copy_image, M::copy_image_address, M::separator, M::inspect},
       "",
       "1 2 3"},
      {"a video",
       {M::media_control, M::media_control, M::separator, M::open_media_in_new_window, M::copy_media_link,
        M::download_media},
       "",
       "0 1 2 4 5"},
      {"a frame", {M::open_frame_in_new_window, M::separator, M::back, M::reload}, "", "2 3"},
      {"spelling guesses", {M::spelling, M::spelling, M::separator, M::cut, M::copy, M::paste}, "", "0 1 2 3 4 5"},
      {"separators never lead, trail or double",
       {M::separator, M::inspect, M::separator, M::copy, M::separator, M::open_link_in_new_window, M::separator,
        M::separator, M::paste, M::separator},
       "",
       "3 4 8"},
      {"items this program does not know are left out", {M::other, M::copy, M::other}, "", "1"},
      {"only developer items: no menu", {M::inspect}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown(context_menu(ContextMenuRequest{c.items, c.link}, {})), c.menu);
  }
}

TEST(ContextMenu, OpenLinkInBrowserHandsTheLinkToTheOpener) {
  std::vector<std::string> opened;
  const auto menu = context_menu(ContextMenuRequest{{M::open_link, M::copy_link}, "https://example.org/a?b#c"},
                                 MenuActions{.open_in_browser = [&](const std::string& url) { opened.push_back(url); },
                                             .print = {},
                                             .spell_checking = {},
                                             .set_spell_checking = {}});
  ASSERT_EQ(menu.size(), 2U);
  EXPECT_EQ(menu[0].label, "Open Link in Browser");
  ASSERT_TRUE(menu[0].activate);
  menu[0].activate();
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/a?b#c"});
  EXPECT_FALSE(menu[1].activate) << "the engine's own items keep the engine's action";
}

// A request over `what`: "" for the page, "editable", "image" or "media".
ContextMenuRequest over(std::vector<M> items, std::string what = "", std::string link = "") {
  ContextMenuRequest request{std::move(items), std::move(link)};
  request.editable = what == "editable";
  request.image = what == "image";
  request.media = what == "media";
  return request;
}

TEST(ContextMenu, PrintEndsTheMenuOfThePageItselfOnly) {
  struct Case {
    const char* name;
    ContextMenuRequest request;
    std::string menu;
  };
  const Case cases[] = {
      {"the page's background", over({M::back, M::forward, M::reload, M::separator, M::inspect}),
       "0 1 2 [] [Print...]"},
      {"selected text", over({M::copy, M::separator, M::inspect}), "0 [] [Print...]"},
      {"a frame of the page", over({M::open_frame_in_new_window, M::separator, M::reload}), "2 [] [Print...]"},
      {"nothing else in the menu", over({M::inspect}), "[Print...]"},
      {"a link", over({M::open_link, M::copy_link}, "", "mailto:a@b.example"), "1"},
      {"a web link", over({M::copy_link}, "", "https://example.org/"), "[Open Link in Browser] 0"},
      {"a text field", over({M::cut, M::copy, M::paste}, "editable"), "0 1 2"},
      {"an image", over({M::copy_image}, "image"), "0"},
      {"a video", over({M::media_control}, "media"), "0"},
      {"an engine's own print item stays, alone", over({M::back, M::separator, M::print, M::inspect}), "0 1 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int printed = 0;
    const auto menu = context_menu(
        c.request,
        MenuActions{
            .open_in_browser = {}, .print = [&] { ++printed; }, .spell_checking = {}, .set_spell_checking = {}});
    EXPECT_EQ(shown(menu), c.menu);
    for (const auto& entry : menu) {
      if (entry.label == PRINT_LABEL) {
        entry.activate();
      }
    }
    EXPECT_EQ(printed, c.menu.ends_with("[Print...]") ? 1 : 0);
  }
  EXPECT_EQ(shown(context_menu(over({M::reload}), {})), "0") << "no print action, no item";
}

TEST(ContextMenu, ATextFieldTogglesTheSpellingCheck) {
  struct Case {
    const char* name;
    ContextMenuRequest request;
    std::optional<bool> spell_checking;
    std::string menu;
    std::optional<bool> set_to;  // by the toggle
  };
  const std::vector<M> field = {M::cut, M::copy, M::paste, M::separator, M::inspect};
  const Case cases[] = {
      {"checking on", over(field, "editable"), true, "0 1 2 [] [Check Spelling on]", false},
      {"checking off", over(field, "editable"), false, "0 1 2 [] [Check Spelling off]", true},
      {"a misspelled word: the engine's guesses lead",
       over({M::spelling, M::spelling, M::separator, M::cut, M::copy, M::paste}, "editable"), true,
       "0 1 2 3 4 5 [] [Check Spelling on]", false},
      {"no dictionary to check with", over(field, "editable"), std::nullopt, "0 1 2", std::nullopt},
      {"not a text field", over({M::copy, M::separator, M::inspect}), true, "0 [] [Print...]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<bool> set_to;
    const auto menu = context_menu(c.request, MenuActions{.open_in_browser = {},
                                                          .print = [] {},
                                                          .spell_checking = c.spell_checking,
                                                          .set_spell_checking = [&](bool on) { set_to = on; }});
    EXPECT_EQ(shown(menu), c.menu);
    for (const auto& entry : menu) {
      if (entry.label == CHECK_SPELLING_LABEL) {
        entry.activate();
      }
    }
    EXPECT_EQ(set_to, c.set_to);
  }
}

}  // namespace
}  // namespace zelk
