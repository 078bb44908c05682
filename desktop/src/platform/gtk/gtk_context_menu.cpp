// The context menu: the engine's items named for the core's menu rule, and the menu it answers
// put in their place; the program's own items run the core's action.
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/webview_handlers.h"

namespace zelk::gtk {
namespace {

// Rebuilds the web view's context menu each time the engine is about to show one. A signal handler
// walks the engine's menu, keeps a reference to each item and names it by its stock action, adds
// what was under the pointer, and hands this request to the rule in the view's options. The rule
// answers with a list of entries, which refer back to engine items by position or describe new
// ones. The menu is then emptied and refilled in the order of that list, so the positions in the
// request and in the kept items must match.
MenuItem item_of(WebKitContextMenuItem* item) {
  if (webkit_context_menu_item_is_separator(item)) {
    // Tested first because a separator has no stock action of its own to switch on, and would
    // otherwise come out as other.
    return MenuItem::separator;
  }
  switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      return MenuItem::copy;
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      return MenuItem::cut;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      return MenuItem::paste;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
      return MenuItem::paste_as_plain_text;
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      return MenuItem::delete_selection;
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return MenuItem::select_all;
    // Several actions share one name here, so the rule tells such items apart by position alone:
    // three guesses give three spelling items at three indexes.
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return MenuItem::spelling;
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
      return MenuItem::input_methods;
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
      return MenuItem::unicode;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
      return MenuItem::open_link;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
      return MenuItem::open_link_in_new_window;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
      return MenuItem::copy_link;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
      return MenuItem::download_link;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
      return MenuItem::open_image_in_new_window;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
      return MenuItem::copy_image;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
      return MenuItem::copy_image_address;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
      return MenuItem::download_image;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
      return MenuItem::open_frame_in_new_window;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      return MenuItem::open_media_in_new_window;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD:
      return MenuItem::copy_media_link;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
      return MenuItem::download_media;
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP:
    case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE:
      return MenuItem::media_control;
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      return MenuItem::back;
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      return MenuItem::forward;
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      return MenuItem::stop;
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      return MenuItem::reload;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return MenuItem::inspect;
    default:
      // An unlisted action still gets a name, so that no position is left out of the request.
      return MenuItem::other;
  }
}

// An item of the program's own, running `activate` when chosen; a check item has an action with a
// boolean state, which the menu shows.
WebKitContextMenuItem* own_item(const ContextMenuEntry& entry, std::size_t index) {
  // The entry's position in the answer keeps action names distinct within one menu.
  const std::string name = "zelk-item-" + std::to_string(index);
  // With checked unset the action has no state and the item is plain; set to false or true, it is
  // a check item without or with its tick. The local reference ends on return, and the menu item
  // holds the action from then on.
  auto action = adopt(entry.checked ? g_simple_action_new_stateful(name.c_str(), nullptr,
                                                                   g_variant_new_boolean(*entry.checked ? TRUE : FALSE))
                                    : g_simple_action_new(name.c_str(), nullptr));
  // A heap copy, because the entry belongs to a list that is gone by the time the user chooses an
  // item. The closure owns the copy and deletes it when the handler goes away with its action.
  auto* activate = new std::function<void()>(entry.activate);
  g_signal_connect_data(
      action.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
        // An entry may come without a callback; calling an empty std::function would throw through
        // GLib's C code.
        if (auto& run = *static_cast<std::function<void()>*>(data)) {
          run();
        }
      }),
      activate, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
      static_cast<GConnectFlags>(0));
  return webkit_context_menu_item_new_from_gaction(G_ACTION(action.get()), entry.label.c_str(), nullptr);
}

bool has_action(WebKitContextMenuItem* item, std::initializer_list<WebKitContextMenuAction> actions) {
  const WebKitContextMenuAction own = webkit_context_menu_item_get_stock_action(item);
  return std::find(actions.begin(), actions.end(), own) != actions.end();
}

// Over a misspelled word the engine offers its guesses but, on this platform, leaves the word
// unselected, and so its Ignore and Learn items (and those of a selection) greyed out: the word
// is selected as the menu opens, by the engine's own word rule, and those items serve it.
void select_misspelled_word(WebKitWebView* view, const std::vector<GObjectPtr<WebKitContextMenuItem>>& items) {
  // A word without suggestions counts too: the engine then shows its "no guesses" item in place of
  // guesses.
  const bool misspelled = std::any_of(items.begin(), items.end(), [](const auto& item) {
    return has_action(item.get(),
                      {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND});
  });
  if (!misspelled) {
    return;
  }
  webkit_web_view_execute_editing_command(view, "SelectWord");
  for (const auto& item : items) {
    GAction* action = webkit_context_menu_item_get_gaction(item.get());
    // The type check also passes over items with no action, such as separators. The action is
    // enabled in place, so an item put back into the menu later carries the change.
    if (G_IS_SIMPLE_ACTION(action) &&
        has_action(item.get(), {WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
                                WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                                WEBKIT_CONTEXT_MENU_ACTION_DELETE})) {
      g_simple_action_set_enabled(G_SIMPLE_ACTION(action), TRUE);
    }
  }
}

gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                         gpointer data) {
  const auto& options = *static_cast<const WebViewOptions*>(data);
  // Without a rule, FALSE lets the engine show its own menu untouched.
  if (!options.chrome.context_menu) {
    return FALSE;
  }
  ContextMenuRequest request;
  std::vector<GObjectPtr<WebKitContextMenuItem>> engine_items;
  for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
    // The menu drops its references when it is emptied below; ours keep the items alive to be
    // appended again. The list itself belongs to the menu and is not freed here.
    engine_items.push_back(retain(item));
    request.items.push_back(item_of(item));
  }
  if (hit != nullptr && webkit_hit_test_result_context_is_link(hit)) {
    const gchar* link = webkit_hit_test_result_get_link_uri(hit);
    request.link_url = link != nullptr ? link : "";
  }
  if (hit != nullptr) {
    request.editable = webkit_hit_test_result_context_is_editable(hit) != FALSE;
    // Limited to editable content, since selecting the word changes the page's selection.
    if (request.editable) {
      select_misspelled_word(view, engine_items);
    }
    request.image = webkit_hit_test_result_context_is_image(hit) != FALSE;
    request.media = webkit_hit_test_result_context_is_media(hit) != FALSE;
  }
  const std::vector<ContextMenuEntry> shown = options.chrome.context_menu(request);
  webkit_context_menu_remove_all(menu);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const ContextMenuEntry& entry = shown[i];
    // Engine items [copy, separator, reload] and an answer of index 2, an empty label, the label
    // "Save" and index 7 give reload, a new separator and an own item named zelk-item-2. Index 7
    // is past the end and matches no branch, so it adds nothing.
    if (entry.engine_index && *entry.engine_index < engine_items.size()) {
      webkit_context_menu_append(menu, engine_items[*entry.engine_index].get());
    } else if (!entry.engine_index && entry.label.empty()) {
      webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
    } else if (!entry.engine_index) {
      webkit_context_menu_append(menu, own_item(entry, i));
    }
  }
  // An empty menu is not shown at all.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

}  // namespace

// The handler keeps the address of the options, not a copy: they must stay in place for as long as
// the view can raise the signal, and a rule changed there applies from the next menu on.
void connect_context_menu(WebKitWebView* view, WebViewOptions& options) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), &options);
}

}  // namespace zelk::gtk
