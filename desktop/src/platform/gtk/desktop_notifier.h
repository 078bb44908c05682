// Desktop notifications in the program's name, through the desktop's notification service
// (org.freedesktop.Notifications on the session bus). Each carries the program's name, its icon
// and its desktop entry (the application identifier, which is also the icon's name), so that the
// desktop groups it under the program, where the user can silence it. A body is plain text: it
// is escaped for a service that reads markup, so that no page can style it, link it or make the
// service load an image. A notification stays until the service closes it (the user, its time
// running out) or the program withdraws it; those still shown when the notifier goes are
// withdrawn with it.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zelk::gtk {

class DesktopNotifier {
 public:
  struct Notice {
    std::string title;
    std::string body;
  };
  // On the UI thread: the user clicked the notification's body; the service closed it, or it
  // could not be shown (no service). Neither follows a withdraw.
  using Clicked = std::function<void()>;
  using Closed = std::function<void()>;

  DesktopNotifier();
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // Shows `notice` as soon as the service is reached; the answer names it for withdraw.
  std::uint64_t show(Notice notice, Clicked clicked, Closed closed);
  void withdraw(std::uint64_t id);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The notifier of the view's window, made on first use and freed with the view; or null where
// none was made.
[[nodiscard]] DesktopNotifier& notifier_for(WebKitWebView* view);
[[nodiscard]] DesktopNotifier* existing_notifier(WebKitWebView* view);

}  // namespace zelk::gtk
