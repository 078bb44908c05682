// The navigation rules and classify_url agree in the real engine. Each address of a table is
// loaded in the main frame of a web view made by the backend with the program's own rules;
// every request goes through an HTTP proxy of the test's, which records it. A web address is
// stopped before any request exactly when classify_url does not class it Allow, and then the
// navigation hook is asked about it; an in-window address is requested. The hosts are the
// build's values, so the table holds in any build, the end-to-end one (localhost) included.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/build_values.h"
#include "engine_leaks.h"
#include "fakes/temp_dir.h"
#include "nav/nav.h"
#include "platform/gtk/gtk_backend.h"
#include "url/url.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;

// Answers every request with a small page (a CONNECT with a refusal), after noting its first
// line. Each connection has a thread of its own: the engine may open one ahead of time and
// leave it idle.
class RecordingProxy {
 public:
  RecordingProxy() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_all(); });
  }
  ~RecordingProxy() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) {
      acceptor_.join();
    }
    std::vector<std::thread> connections;
    {
      std::lock_guard lock(mutex_);
      for (int client : clients_) {
        shutdown(client, SHUT_RDWR);
      }
      connections.swap(connections_);
    }
    for (auto& connection : connections) {
      connection.join();
    }
    for (int client : clients_) {
      close(client);
    }
    close(listener_);
  }
  RecordingProxy(const RecordingProxy&) = delete;
  RecordingProxy& operator=(const RecordingProxy&) = delete;

  int port() const { return port_; }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void accept_all() {
    while (!stopping_) {
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        continue;
      }
      std::lock_guard lock(mutex_);
      clients_.push_back(client);
      connections_.emplace_back([this, client] { answer(client); });
    }
  }

  void answer(int client) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = read(client, buffer, sizeof buffer);
      if (got <= 0) {
        break;
      }
      head.append(buffer, static_cast<std::size_t>(got));
    }
    if (!head.empty()) {
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(head.substr(0, head.find("\r\n")));
      }
      const std::string answer = head.starts_with("CONNECT ")
                                     ? "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                                     : "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 2\r\n"
                                       "Connection: close\r\n\r\nok";
      (void)!write(client, answer.data(), answer.size());
    }
    shutdown(client, SHUT_RDWR);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> clients_;  // closed when the proxy ends
  std::vector<std::thread> connections_;
  std::vector<std::string> requests_;
};

// What the main frame's loads ended in: the content rules' stop is a WebKitPolicyError 104, which
// the backend's own handler takes, so it is watched before any handler runs. A loopback address
// is not sent through the proxy; nothing listens there, so its refused connection shows that
// it was requested.
struct LoadWatch {
  int stopped_by_rules = 0;
  int refused = 0;
  int finished = 0;
};

gboolean watch_load_failed(GSignalInvocationHint*, guint, const GValue* values, gpointer data) {
  const auto* error = static_cast<const GError*>(g_value_get_boxed(&values[3]));
  auto& watch = *static_cast<LoadWatch*>(data);

  if (error != nullptr && g_error_matches(error, WEBKIT_POLICY_ERROR, 104)) {
    ++watch.stopped_by_rules;
  } else if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED)) {
    ++watch.refused;
  }
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) {
    ++static_cast<LoadWatch*>(data)->finished;
  }
}

// Runs the main loop until the load that was asked for has finished and the view has been idle
// for a moment; a navigation the engine refuses outright never starts loading at all.
void settle(WebKitWebView* view, const LoadWatch& watch, int finished_before) {
  const auto start = std::chrono::steady_clock::now();
  auto idle_since = start;
  bool started = false;
  while (std::chrono::steady_clock::now() - start < 10s) {
    g_main_context_iteration(nullptr, FALSE);
    const auto now = std::chrono::steady_clock::now();
    const bool loading = webkit_web_view_is_loading(view) != FALSE;
    started = started || loading || watch.finished != finished_before;
    if (loading) {
      idle_since = now;
    } else if ((started && now - idle_since > 150ms) || (!started && now - start > 1s)) {
      return;
    }
    std::this_thread::sleep_for(1ms);
  }
  ADD_FAILURE() << "the view did not settle";
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out + "\"";
}

bool is_web(const std::string& address) {
  auto parsed = url::parse(address);
  return parsed && (parsed->scheme() == "http" || parsed->scheme() == "https");
}

TEST(NavigationRules, AgreeWithTheClassifierInTheEngine) {
  if (!gtk_init_check(nullptr, nullptr)) {
    GTEST_SKIP() << "no display";
  }
  RecordingProxy proxy;
  ASSERT_NE(proxy.port(), 0);
  testing::TempDir directory("zelk-rules");
  ASSERT_FALSE(directory.path().empty());
  const auto profile_directory = directory.path() / "webview";

  const std::string app(build_values::app_host);
  const std::string signin(build_values::signin_host);
  const std::string domain(build_values::access_domain);
  std::string upper_app = app;
  for (char& c : upper_app) {
    c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  const std::vector<std::string> addresses = {
      // Each class by scheme.
      "about:blank",
      "data:text/html,<p>data</p>",
      "blob:https://" + app + "/0e0b7d50-7a5c-4f4b-8d69-0f5d1c1b3e10",
      "mailto:team@zelk.example",
      "tel:+15551234567",
      "sms:+15551234567",
      "file:///etc/hostname",
      "ftp://ftp.example/file",
      "ws://" + app + "/socket",
      "foo:bar",
      // The in-window hosts, with ports, user information, trailing dots, letter case, escapes.
      "https://" + app + "/app/",
      "http://" + app + ":8080/x?y#z",
      "https://" + app + "./",
      "https://" + app + "../",
      "HTTPS://" + upper_app + "/APP/",
      "https://user:secret@" + app + "/",
      "https://" + app + ":443/",
      "http://" + app + "",
      "https://" + signin + "/login",
      "https://" + signin + ".:8443/",
      // Look-alikes: subdomains, suffixes, other hosts in the user information or the path.
      "https://x." + app + "/",
      "https://" + app + "x/",
      "https://" + app + ".evil.example/",
      "https://" + app + "@evil.example/",
      "https://" + app + ":443@evil.example/",
      "https://evil.example/@" + app + "/",
      "https://evil.example\\@" + app + "/",
      "https://x." + signin + "/",
      // The access domain and its subdomains at any depth.
      "https://" + domain + "/",
      "https://team." + domain + "/",
      "https://a.b." + domain + "./cdn-cgi/access",
      "https://evil" + domain + "/",
      "https://" + domain + ".evil.example/",
      // IP addresses in their forms.
      "http://127.0.0.1/",
      "http://0x7f.1/",
      "http://2130706433/",
      "http://[::1]/",
      "http://[::ffff:127.0.0.1]:8080/",
      // The end-to-end build's host, with and without its port.
      "http://localhost:47110/app/",
      "http://localhost/",
      "http://LOCALHOST.:47110/",
      "http://me@localhost:47110/",
      "http://sub.localhost/",
      "http://localhost.localdomain/",
  };

  std::vector<std::string> asked;
  WebViewOptions options;
  options.page.html = "<p>first</p>";
  options.page.focus_on_creation = false;
  options.navigation.navigation_rules = top_frame_content_rules();
  options.navigation.navigation_hook = [&](const std::string& url) {
    asked.push_back(url);
    return classify_url(url) == UrlClass::Allow;
  };
  options.navigation.new_window_hook = [](const std::string&) {};

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto profile = gtk::create_profile(
      gtk::webview_folders(profile_directory, directory.path() / "cache", "example.zelk.desktop.test"),
      profile_directory);
  ASSERT_TRUE(profile);
  auto webview = gtk::create_webview(GTK_WINDOW(window), **profile, std::move(options), Rendering::software);
  ASSERT_TRUE(webview);
  auto* view = gtk::webview_in(GTK_WINDOW(window));
  ASSERT_NE(view, nullptr);
  const std::string proxy_uri = "http://127.0.0.1:" + std::to_string(proxy.port());
  WebKitNetworkProxySettings* proxy_settings = webkit_network_proxy_settings_new(proxy_uri.c_str(), nullptr);
  webkit_website_data_manager_set_network_proxy_settings(webkit_web_view_get_website_data_manager(view),
                                                         WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy_settings);
  webkit_network_proxy_settings_free(proxy_settings);

  LoadWatch watch;
  const guint signal = g_signal_lookup("load-failed", WEBKIT_TYPE_WEB_VIEW);
  const gulong hook = g_signal_add_emission_hook(signal, 0, watch_load_failed, &watch, nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &watch);
  // A navigation asked for at once is the rules' too: a navigation action that came before they
  // are in place would wait for them (the page's process starts slower than they compile, so
  // in practice none does).
  ASSERT_TRUE((*webview)->navigate("http://early.example/too-soon"));
  settle(view, watch, 0);
  EXPECT_EQ(watch.stopped_by_rules, 1);
  EXPECT_EQ(asked, std::vector<std::string>{"http://early.example/too-soon"});
  EXPECT_EQ(proxy.requests(), std::vector<std::string>{});

  int checked[3] = {0, 0, 0};
  for (const auto& address : addresses) {
    SCOPED_TRACE(address);
    const UrlClass expected = classify_url(address);
    ++checked[static_cast<int>(expected)];
    const int stopped_before = watch.stopped_by_rules;
    const int refused_before = watch.refused;
    const std::size_t requests_before = proxy.requests().size();
    asked.clear();
    const int finished_before = watch.finished;
    // As a page navigates: the engine connects ahead of time for a load the program asks for.
    ASSERT_TRUE((*webview)->run_script("location.href = " + json_string(address)));
    settle(view, watch, finished_before);
    const bool stopped = watch.stopped_by_rules > stopped_before;
    const bool requested = proxy.requests().size() > requests_before || watch.refused > refused_before;
    if (expected != UrlClass::Allow) {
      EXPECT_FALSE(requested) << (proxy.requests().empty() ? "" : proxy.requests().back());
    }
    if (is_web(address) || expected == UrlClass::External) {
      EXPECT_EQ(stopped, expected != UrlClass::Allow);
    } else if (expected == UrlClass::Allow) {
      EXPECT_FALSE(stopped);
    }
    if (stopped) {
      // The hook decides what the rules stopped, and classes it as they did.
      ASSERT_FALSE(asked.empty());
      EXPECT_NE(classify_url(asked.front()), UrlClass::Allow) << asked.front();
    }
    if (is_web(address) && expected == UrlClass::Allow) {
      EXPECT_TRUE(requested);
    }
  }
  // Every class was met, so a table that went wrong cannot pass by checking nothing.
  EXPECT_GT(checked[static_cast<int>(UrlClass::Allow)], 5);
  EXPECT_GT(checked[static_cast<int>(UrlClass::External)], 5);
  EXPECT_GT(checked[static_cast<int>(UrlClass::Deny)], 2);

  g_signal_remove_emission_hook(signal, hook);
  webview->reset();
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace zelk
