#include "site/guests.h"

#include <utility>

#include "nav/nav.h"
#include "site/site.h"
#include "url/url.h"

namespace zelk {
namespace {

bool is_web_scheme(std::string_view url) {
  auto read = url::parse_scheme_and_host(url);
  return read && (read->scheme() == "http" || read->scheme() == "https");
}

// A blob: document has the origin of the document that made it; only a guest makes one of
// another site's origin.
bool is_blob_of_another_site(std::string_view url) {
  auto parsed = url::parse(url);
  return parsed && parsed->scheme() == "blob" && !is_in_window_document(parsed->pathname());
}

}  // namespace

bool acts_beyond_the_page(OpeningKind kind, std::string_view url) {
  const UrlClass url_class = classify_url(url);
  switch (kind) {
    case OpeningKind::new_window:
      // The new-window hook loads an http(s) address of the window's own in the window.
      return url_class == UrlClass::External || (url_class == UrlClass::Allow && url.starts_with("http"));
    case OpeningKind::link_click:
      return url_class == UrlClass::External && !is_web_scheme(url);
    case OpeningKind::top_navigation:
      return url_class == UrlClass::External || is_blob_of_another_site(url);
    case OpeningKind::download:
      return true;
  }
  return true;
}

void GuestOpenings::page_changed() {
  guest_shown_ = false;
  guest_activated_ = false;
}

void GuestOpenings::guest_shown() { guest_shown_ = true; }

void GuestOpenings::guest_activated() {
  guest_shown_ = true;
  guest_activated_ = true;
}

void GuestOpenings::user_input() { unspent_input_ = true; }

bool GuestOpenings::admit(const OpeningAsk& ask) {
  if (!acts_beyond_the_page(ask.kind, ask.url) || ask.asker == Asker::window_document) {
    return true;
  }
  if (ask.user_gesture && (count_ == GestureCount::by_engine || std::exchange(unspent_input_, false))) {
    return true;
  }
  if (ask.asker == Asker::guest) {
    return false;
  }
  // The page's own documents ask without a gesture too; only a guest that is there can be refused.
  const bool guest_could_ask = ask.kind == OpeningKind::top_navigation ? guest_activated_ : guest_shown_;
  return !guest_could_ask;
}

}  // namespace zelk
