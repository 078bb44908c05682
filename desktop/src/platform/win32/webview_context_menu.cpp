// The context menu on the Windows web view control: the control's own menu as the core's menu
// rule leaves it. ContextMenuRequested hands over the items the control is about to show, each
// with a name that does not change with the user's language; the rule is told them as the
// core's items, and the menu is then made again in the rule's order, with the program's own
// items (made by the control's environment) among them. An item the rule does not know goes,
// as the rule has it. A runtime older than the event keeps its own menu.
#include <string_view>
#include <utility>
#include <vector>

#include "platform/win32/webview_handlers.h"

namespace zelk::win32 {
namespace {

MenuItem item_named(std::string_view name) {
  static constexpr std::pair<std::string_view, MenuItem> NAMES[] = {
      {"back", MenuItem::back},
      {"forward", MenuItem::forward},
      {"reload", MenuItem::reload},
      {"undo", MenuItem::undo},
      {"redo", MenuItem::redo},
      {"cut", MenuItem::cut},
      {"copy", MenuItem::copy},
      {"paste", MenuItem::paste},
      {"pasteAndMatchStyle", MenuItem::paste_as_plain_text},
      {"selectAll", MenuItem::select_all},
      {"spellCheck", MenuItem::spelling},
      {"emoji", MenuItem::input_methods},
      {"writingDirection", MenuItem::unicode},
      {"openLinkInNewWindow", MenuItem::open_link_in_new_window},
      {"copyLinkLocation", MenuItem::copy_link},
      {"saveLinkAs", MenuItem::download_link},
      {"copyImage", MenuItem::copy_image},
      {"copyImageLocation", MenuItem::copy_image_address},
      {"saveImageAs", MenuItem::download_image},
      {"copyVideoLocation", MenuItem::copy_media_link},
      {"saveMediaAs", MenuItem::download_media},
      {"loop", MenuItem::media_control},
      {"showAllControls", MenuItem::media_control},
      {"pictureInPicture", MenuItem::open_media_in_new_window},  // a window of its own
      {"inspectElement", MenuItem::inspect},
      {"print", MenuItem::print},
  };
  for (const auto& [known, item] : NAMES) {
    if (name == known) {
      return item;
    }
  }
  return MenuItem::other;
}

using Item = Com<ICoreWebView2ContextMenuItem>;

// One of the program's own items, which runs `activate` when the user chooses it (an entry without
// a label is a separator); none when the environment cannot make one.
Item own_item(ICoreWebView2Environment9* environment, const ContextMenuEntry& entry) {
  Item item;
  const auto kind =
      entry.label.empty() ? COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR : COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
  if (environment == nullptr ||
      FAILED(environment->CreateContextMenuItem(widen(entry.label).c_str(), nullptr, kind, item.put())) || !item) {
    return {};
  }
  if (entry.label.empty()) {
    return item;
  }
  auto selected = make_handler<ICoreWebView2CustomItemSelectedEventHandler, ICoreWebView2ContextMenuItem*, IUnknown*>(
      IID_ICoreWebView2CustomItemSelectedEventHandler,
      [activate = entry.activate](ICoreWebView2ContextMenuItem*, IUnknown*) {
        if (activate) {
          activate();
        }
        return S_OK;
      });
  // The item lets go of the handler when it goes, with the menu.
  EventRegistrationToken token{};
  if (FAILED(item->add_CustomItemSelected(selected.get(), &token))) {
    return {};
  }
  return item;
}

HRESULT rebuild_menu(const WebViewOptions& options, ICoreWebView2Environment9* environment,
                     ICoreWebView2ContextMenuRequestedEventArgs* args) {
  Com<ICoreWebView2ContextMenuItemCollection> items;
  UINT32 count = 0;
  if (FAILED(args->get_MenuItems(items.put())) || !items || FAILED(items->get_Count(&count))) {
    return S_OK;
  }
  std::vector<Item> offered(count);
  ContextMenuRequest request;
  for (UINT32 i = 0; i < count; ++i) {
    COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind{};
    if (FAILED(items->GetValueAtIndex(i, offered[i].put())) || !offered[i] || FAILED(offered[i]->get_Kind(&kind))) {
      return S_OK;  // a menu it cannot read stays the control's
    }
    const auto name = read_text(offered[i].get(), &ICoreWebView2ContextMenuItem::get_Name);
    request.items.push_back(kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR ? MenuItem::separator
                                                                                  : item_named(name.value_or("")));
  }
  Com<ICoreWebView2ContextMenuTarget> target;
  BOOL has_link = FALSE;
  if (SUCCEEDED(args->get_ContextMenuTarget(target.put())) && target && SUCCEEDED(target->get_HasLinkUri(&has_link)) &&
      has_link) {
    request.link_url = read_text(target.get(), &ICoreWebView2ContextMenuTarget::get_LinkUri).value_or("");
  }
  COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND target_kind{};
  BOOL editable = FALSE;
  if (target && SUCCEEDED(target->get_Kind(&target_kind))) {
    request.image = target_kind == COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_IMAGE;
    request.media = target_kind == COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_AUDIO ||
                    target_kind == COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_VIDEO;
  }
  request.editable = target && SUCCEEDED(target->get_IsEditable(&editable)) && editable;

  std::vector<Item> menu;
  for (const ContextMenuEntry& entry : options.chrome.context_menu(request)) {
    if (entry.engine_index) {
      if (*entry.engine_index < offered.size()) {
        menu.push_back(Item::retain(offered[*entry.engine_index].get()));
      }
    } else if (Item own = own_item(environment, entry)) {
      menu.push_back(std::move(own));
    }
  }
  for (UINT32 i = count; i-- > 0;) {
    items->RemoveValueAtIndex(i);
  }
  for (std::size_t i = 0; i < menu.size(); ++i) {
    items->InsertValueAtIndex(static_cast<UINT32>(i), menu[i].get());
  }
  return S_OK;
}

}  // namespace

Result<> connect_context_menu(ICoreWebView2* view, const SharedOptions& options, Subscriptions& subscriptions) {
  if (!options->chrome.context_menu) {
    return {};
  }
  Com<ICoreWebView2_11> view11;
  if (FAILED(view->QueryInterface(IID_ICoreWebView2_11, reinterpret_cast<void**>(view11.put()))) || !view11) {
    return {};
  }
  // The environment makes the program's own items; without it the menu only loses items.
  Com<ICoreWebView2Environment> environment;
  Com<ICoreWebView2Environment9> environment9;
  if (SUCCEEDED(view11->get_Environment(environment.put())) && environment) {
    environment->QueryInterface(IID_ICoreWebView2Environment9, reinterpret_cast<void**>(environment9.put()));
  }
  auto requested = make_handler<ICoreWebView2ContextMenuRequestedEventHandler, ICoreWebView2*,
                                ICoreWebView2ContextMenuRequestedEventArgs*>(
      IID_ICoreWebView2ContextMenuRequestedEventHandler,
      [options, environment9 = std::make_shared<Com<ICoreWebView2Environment9>>(std::move(environment9))](
          ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) {
        if (args == nullptr) {
          return E_POINTER;
        }
        return rebuild_menu(*options, environment9->get(), args);
      });
  return subscriptions.add(view11.get(), &ICoreWebView2_11::add_ContextMenuRequested,
                           &ICoreWebView2_11::remove_ContextMenuRequested, requested, "add_ContextMenuRequested");
}

}  // namespace zelk::win32
