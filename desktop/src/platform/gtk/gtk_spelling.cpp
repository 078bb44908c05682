// The spelling check of text fields: the engine's checker (enchant), given the dictionaries the
// core chose from those enchant has installed. With none chosen it stays off, and so does a
// later request to turn it on.
#include <enchant.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/webview_handlers.h"

namespace zelk::gtk {
namespace {

std::vector<std::string> installed_dictionaries() {
  std::vector<std::string> names;
  std::unique_ptr<EnchantBroker, decltype(&enchant_broker_free)> broker(enchant_broker_init(), &enchant_broker_free);
  if (!broker) {
    return names;
  }
  enchant_broker_list_dicts(
      broker.get(),
      [](const char* tag, const char*, const char*, const char*, void* data) {
        if (tag != nullptr && *tag != '\0') {
          static_cast<std::vector<std::string>*>(data)->emplace_back(tag);
        }
      },
      &names);
  return names;
}

bool has_languages(WebKitWebContext* context) {
  const gchar* const* languages = webkit_web_context_get_spell_checking_languages(context);
  return languages != nullptr && languages[0] != nullptr;
}

}  // namespace

void connect_spelling(WebKitWebView* view, WebViewOptions& options) {
  if (!options.page.spelling_dictionaries) {
    return;
  }
  WebKitWebContext* context = webkit_web_view_get_context(view);
  const std::vector<std::string> chosen = options.page.spelling_dictionaries(installed_dictionaries());
  if (chosen.empty()) {
    webkit_web_context_set_spell_checking_enabled(context, FALSE);
    return;
  }
  std::vector<const gchar*> languages;
  languages.reserve(chosen.size() + 1);
  for (const auto& name : chosen) {
    languages.push_back(name.c_str());
  }
  languages.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, languages.data());
  webkit_web_context_set_spell_checking_enabled(context, options.page.spell_checking ? TRUE : FALSE);
}

void set_spell_checking(WebKitWebView* view, bool on) {
  WebKitWebContext* context = webkit_web_view_get_context(view);
  webkit_web_context_set_spell_checking_enabled(context, on && has_languages(context) ? TRUE : FALSE);
}

}  // namespace zelk::gtk
