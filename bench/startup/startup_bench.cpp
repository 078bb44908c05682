// Start-up and memory of ZELK desktop, side by side with the engine's floor (a bare GTK window
// with one WebKitGTK view loading the same offline page) and Chromium in app mode on the same
// page. For every run of every program it measures, from just before the process is spawned:
//   (a) the main window mapped (a MapNotify on the root window of a private Xvfb),
//   (b) the offline page's first request ("/cdn-cgi/trace") reaching the local server,
//   (c) the application URL's first request reaching it,
//   (d) the peak proportional and resident memory of the whole process tree, sampled from /proc
//       until the window is closed (with helpers that daemonized, which come back to this process),
//       and its private memory, which, unlike PSS, other programs on the machine do not change,
//   (e) the application page's first paint: the first look at the window's pixels (a few of
//       them, every few milliseconds from the map on) that shows the page's dark navigation
//       column beside its white body, which neither the offline page nor a blank view has.
// Each program gets a fresh home and profile per run; the order of the programs rotates from
// run to run, and warm-up runs (not counted) fill the page cache first. The driver is the
// subreaper of everything it starts, so no process outlives its run.
//
// Then the later copy: with one ZELK desktop running, a second start of the same program hands
// over and ends. Its time from spawn to exit is measured against the reference client
// (--client, handover_client.c), which performs the same hand-over with nothing else, in
// alternating runs.
//
// It prints tables of medians and of their spread, the ratios ZELK/baseline and ZELK/Chromium,
// and ZELK/NAME for every other build of ZELK desktop given with --other NAME=PATH (a build
// before a change, say), which runs in the same rotation. Nothing is asserted: the exit status is
// non-zero only when a run did not complete. The process tree, the memory sampling, the X server,
// the HTTP stub and the statistics are files of their own.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/temp_dir.h"
#include "http_stub.h"
#include "memory.h"
#include "process_tree.h"
#include "shell/error.h"
#include "statistics.h"
#include "url/url.h"
#include "xvfb.h"

namespace {

using zelk::ErrorCode;
using zelk::fail;
using zelk::Result;
using zelk::bench::Child;
using zelk::bench::Clock;
using zelk::bench::DisplayPtr;
using zelk::bench::HttpStub;
using zelk::bench::Memory;
using zelk::bench::XServer;
using zelk::testing::TempDir;
namespace fs = std::filesystem;

constexpr int EXIT_MISSING = 77;  // a program to measure is not built or not installed

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

double ms_since(Clock::time_point start, Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t - start).count();
}

struct Sample {
  double mapped_ms = 0;
  double probe_ms = 0;
  double app_ms = 0;
  double paint_ms = 0;
  Memory peak;
};

struct Program {
  std::string name;
  std::string path;
  // The command line, given the run's profile folder.
  std::vector<std::string> (*argv)(const Program&, const fs::path& profile, const std::string& page_file);
  std::vector<std::string> extra_args = {};  // appended to it
};

std::vector<std::string> zelk_argv(const Program& p, const fs::path&, const std::string&) { return {p.path}; }
std::vector<std::string> baseline_argv(const Program& p, const fs::path&, const std::string& page_file) {
  return {p.path, page_file};
}
// Chromium as it is compared everywhere: a fresh profile, no GPU, no first-run page, no
// background traffic. --chromium-arg adds to it (a window size, say).
std::vector<std::string> chromium_argv(const Program& p, const fs::path& profile, const std::string& page_file) {
  std::vector<std::string> argv{p.path,
                                "--app=file://" + page_file,
                                "--user-data-dir=" + (profile / "chromium").string(),
                                "--disable-gpu",
                                "--disable-background-networking",
                                "--disable-component-update",
                                "--disable-sync",
                                "--no-first-run"};
  // Chromium refuses to start as root with its sandbox; users never run it as root.
  if (::geteuid() == 0) argv.push_back("--no-sandbox");
  argv.insert(argv.end(), p.extra_args.begin(), p.extra_args.end());
  return argv;
}

struct Options {
  int runs = 10;
  int warmup = 1;
  int settle_ms = 2000;
  int timeout_ms = 30000;
  int later_runs = 20;
  std::string url;
  std::string page;
  std::string client;  // the reference client for the later copy; empty: no later-copy runs
  std::string app_id;  // the measured build's application identifier, which names its socket
  std::vector<Program> programs;
};

// The environment of a run under `root`: its own home, folders and runtime folder.
std::vector<std::string> run_environment(const fs::path& root, const std::string& display) {
  return {
      "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
      "DISPLAY=" + display,
      "HOME=" + (root / "home").string(),
      "XDG_CONFIG_HOME=" + (root / "config").string(),
      "XDG_DATA_HOME=" + (root / "data").string(),
      "XDG_CACHE_HOME=" + (root / "cache").string(),
      "XDG_RUNTIME_DIR=" + (root / "runtime").string(),
      // No session bus: the same for all programs, and nothing is started outside the tree.
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root / "runtime" / "no-bus").string(),
      "NO_AT_BRIDGE=1",
      "LANG=C.UTF-8",
  };
}

// The folders of run_environment, made under `root`.
Result<> make_run_folders(const fs::path& root) {
  std::error_code ec;
  for (const char* dir : {"home", "config", "data", "cache", "runtime"}) {
    if (!fs::create_directories(root / dir, ec)) return fail(ErrorCode::io, "cannot make " + (root / dir).string());
  }
  fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return fail(ErrorCode::io, "cannot restrict " + (root / "runtime").string());
  return {};
}

// Standard input and output go nowhere, standard error to `log`.
struct SpawnFiles {
  explicit SpawnFiles(const fs::path& log) {
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  ~SpawnFiles() { posix_spawn_file_actions_destroy(&actions); }
  SpawnFiles(const SpawnFiles&) = delete;
  SpawnFiles& operator=(const SpawnFiles&) = delete;
  posix_spawn_file_actions_t actions;
};

// The port and path of an http URL on this machine, where the stub server listens.
struct AppUrl {
  int port = 0;
  std::string path;
};
Result<AppUrl> parse_app_url(const std::string& text) {
  const auto url = zelk::url::parse(text);
  if (url && url->scheme() == "http" && (url->hostname() == "localhost" || url->hostname() == "127.0.0.1") &&
      url->port_number()) {
    return AppUrl{*url->port_number(), std::string(url->pathname())};
  }
  return fail(ErrorCode::invalid_input, "the application URL must be http://localhost:PORT/...: " + text);
}

class Bench {
 public:
  Bench(Options options, XServer& x, Display* display, HttpStub& server, std::string page_file, std::string app_page)
      : options_(std::move(options)),
        x_(x),
        display_(display),
        server_(server),
        page_file_(std::move(page_file)),
        app_page_(std::move(app_page)) {
    wm_protocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
    wm_delete_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
  }

  Result<Sample> run(const Program& program) {
    zelk::bench::reap_orphans(x_.process.pid());  // what a failed run before this one left behind
    TempDir home("zelk-bench");
    if (home.path().empty()) return fail(ErrorCode::io, "cannot make a temporary folder");
    const fs::path root = home.path();
    if (auto made = make_run_folders(root); !made) return std::unexpected(made.error());
    drain_x();
    server_.reset();
    const SpawnFiles files(root / "stderr.log");
    const auto start = Clock::now();
    auto child = Child::spawn(program.argv(program, root, page_file_), run_environment(root, x_.name), &files.actions);
    if (!child) return std::unexpected(child.error());

    std::optional<Clock::time_point> mapped;
    std::optional<Clock::time_point> painted;
    Window window = 0;
    Memory peak;
    auto next_sample = start;
    const auto deadline = start + std::chrono::milliseconds(options_.timeout_ms);
    bool closing = false;
    std::optional<Clock::time_point> close_deadline;
    for (;;) {
      const auto now = Clock::now();
      if (now >= next_sample && !closing) {
        const Memory m = zelk::bench::run_memory(x_.process.pid());
        peak.pss_kb = std::max(peak.pss_kb, m.pss_kb);
        peak.rss_kb = std::max(peak.rss_kb, m.rss_kb);
        peak.private_kb = std::max(peak.private_kb, m.private_kb);
        next_sample = now + std::chrono::milliseconds(50);
      }
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == MapNotify && !mapped && !event.xmap.override_redirect && is_main_window(event.xmap.window)) {
          mapped = Clock::now();
          window = event.xmap.window;
        }
      }
      server_.service(app_page_);
      if (mapped && !painted && shows_app_page(window)) painted = Clock::now();
      if (auto status = child->poll_exit()) {
        if (!closing) return fail("ended before it was closed" + describe(*status, root));
        if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
          return fail("ended badly when closed" + describe(*status, root));
        break;
      }
      const auto probe = server_.first("/cdn-cgi/trace");
      const auto app = server_.first(app_path_);
      if (!closing && mapped && probe && app && painted &&
          now >= *app + std::chrono::milliseconds(options_.settle_ms)) {
        close(window);
        closing = true;
        close_deadline = now + std::chrono::seconds(10);
      }
      if (!closing && now >= deadline) {
        return fail(ErrorCode::timed_out,
                    std::string("timed out:") + (mapped ? "" : " no window") + (probe ? "" : " no probe request") +
                        (app ? "" : " no application request") + (painted ? "" : " no paint of the application page") +
                        describe(std::nullopt, root));
      }
      if (closing && now >= *close_deadline)
        return fail(ErrorCode::timed_out, "did not end within 10 s of being closed");

      std::vector<pollfd> fds{{ConnectionNumber(display_), POLLIN, 0}};
      server_.add_poll_fds(fds);
      // While the paint is awaited, the pixels are looked at every PAINT_LOOK_MS.
      const long longest = mapped && !painted ? PAINT_LOOK_MS : 50;
      ::poll(fds.data(), fds.size(),
             closing ? 20
                     : static_cast<int>(std::clamp<long>(
                           std::chrono::duration_cast<std::chrono::milliseconds>(next_sample - Clock::now()).count(), 0,
                           longest)));
    }
    zelk::bench::reap_orphans(x_.process.pid());
    Sample s;
    s.mapped_ms = ms_since(start, *mapped);
    s.probe_ms = ms_since(start, *server_.first("/cdn-cgi/trace"));
    s.app_ms = ms_since(start, *server_.first(app_path_));
    s.paint_ms = ms_since(start, *painted);
    s.peak = peak;
    return s;
  }

  // The later copy against the reference client: one copy of `zelk` runs, and each run starts
  // either a second copy of it or the client, alternately, and times it from spawn to exit.
  Result<std::map<std::string, std::vector<double>>> later_copies(const Program& zelk, int warmup, int runs) {
    zelk::bench::reap_orphans(x_.process.pid());
    TempDir home("zelk-bench-later");
    if (home.path().empty()) return fail(ErrorCode::io, "cannot make a temporary folder");
    const fs::path root = home.path();
    if (auto made = make_run_folders(root); !made) return std::unexpected(made.error());
    const std::vector<std::string> env = run_environment(root, x_.name);
    drain_x();
    server_.reset();
    const SpawnFiles first_files(root / "stderr.log");
    auto first = Child::spawn(zelk.argv(zelk, root, page_file_), env, &first_files.actions);
    if (!first) return std::unexpected(first.error());

    // Running, on the application page, before any later copy starts.
    std::optional<Window> window;
    const auto deadline = Clock::now() + std::chrono::milliseconds(options_.timeout_ms);
    while (!window || !server_.first(app_path_)) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == MapNotify && !window && !event.xmap.override_redirect && is_main_window(event.xmap.window)) {
          window = event.xmap.window;
        }
      }
      server_.service(app_page_);
      if (auto status = first->poll_exit()) return fail("the first copy ended" + describe(*status, root));
      if (Clock::now() >= deadline) return fail(ErrorCode::timed_out, "the first copy did not come up");
      std::vector<pollfd> fds{{ConnectionNumber(display_), POLLIN, 0}};
      server_.add_poll_fds(fds);
      ::poll(fds.data(), fds.size(), 20);
    }
    settle(std::chrono::milliseconds(options_.settle_ms));

    const std::vector<std::pair<std::string, std::vector<std::string>>> starts{
        {"zelk", zelk.argv(zelk, root, page_file_)}, {"client", {options_.client, options_.app_id}}};
    std::map<std::string, std::vector<double>> times;
    for (int r = 0; r < warmup + runs; ++r) {
      for (std::size_t k = 0; k < starts.size(); ++k) {
        const auto& [name, argv] = starts[(static_cast<std::size_t>(r) + k) % starts.size()];
        const SpawnFiles files(root / (name + ".log"));
        const auto start = Clock::now();
        auto later = Child::spawn(argv, env, &files.actions);
        if (!later) return std::unexpected(later.error());
        const auto status = later->wait_exit(std::chrono::seconds(15));
        const auto end = Clock::now();
        if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
          return fail(name + " did not hand over" + describe(status, root, root / (name + ".log")));
        }
        if (r >= warmup) times[name].push_back(ms_since(start, end));
        // The running copy has brought its window forward; let it finish before the next start.
        settle(std::chrono::milliseconds(LATER_PAUSE_MS));
      }
    }
    close(*window);
    if (!first->wait_exit(std::chrono::seconds(10))) return fail(ErrorCode::timed_out, "the first copy did not end");
    return times;
  }

  void set_app_path(std::string path) {
    app_path_ = path;
    server_.set_app_path(std::move(path));
  }

 private:
  static constexpr long PAINT_LOOK_MS = 4;
  static constexpr long LATER_PAUSE_MS = 100;

  // The application page (APP_PAGE) is on the screen: its navigation column (#141414) on the
  // left and its white body on the right, half-way down.
  bool shows_app_page(Window w) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, w, &attributes) || attributes.map_state != IsViewable) return false;
    const int y = attributes.height / 2;
    return pixel_near(w, 20, y, 0x141414) && pixel_near(w, attributes.width - 40, y, 0xffffff);
  }

  bool pixel_near(Window w, int x, int y, unsigned long rgb) {
    XImage* image = XGetImage(display_, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    for (int shift : {0, 8, 16}) {
      const long a = static_cast<long>((pixel >> shift) & 0xff);
      const long b = static_cast<long>((rgb >> shift) & 0xff);
      if (std::abs(a - b) > 8) return false;
    }
    return true;
  }

  // Serves the stub and drains the X events for `duration`.
  void settle(std::chrono::milliseconds duration) {
    const auto until = Clock::now() + duration;
    while (Clock::now() < until) {
      drain_x();
      server_.service(app_page_);
      std::vector<pollfd> fds{{ConnectionNumber(display_), POLLIN, 0}};
      server_.add_poll_fds(fds);
      ::poll(fds.data(), fds.size(), 10);
    }
  }

  // The main window, not a small helper window some toolkits map.
  bool is_main_window(Window w) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, w, &attributes)) return false;
    return attributes.width >= 400 && attributes.height >= 300;
  }

  // As the title bar's close button does: WM_DELETE_WINDOW.
  void close(Window w) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = wm_protocols_;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(wm_delete_);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, w, False, NoEventMask, &event);
    XFlush(display_);
  }

  void drain_x() {
    XSync(display_, False);
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
    }
  }

  static std::string describe(std::optional<int> status, const fs::path& root, fs::path log = {}) {
    std::string out;
    if (status) {
      out += WIFEXITED(*status) ? " (exit status " + std::to_string(WEXITSTATUS(*status)) + ")"
                                : " (signal " + std::to_string(WTERMSIG(*status)) + ")";
    }
    std::string text = read_file(log.empty() ? root / "stderr.log" : log);
    if (text.size() > 2000) text = "..." + text.substr(text.size() - 2000);
    if (!text.empty()) out += "\n  stderr: " + text;
    return out;
  }

  Options options_;
  XServer& x_;
  Display* display_;
  HttpStub& server_;
  std::string page_file_;
  std::string app_page_;
  std::string app_path_ = "/app/";
  Atom wm_protocols_ = 0;
  Atom wm_delete_ = 0;
};

struct Summary {
  double mapped = 0, probe = 0, app = 0, paint = 0, pss_mb = 0, rss_mb = 0, private_mb = 0;
};

Summary summarise(const std::vector<Sample>& samples, double (*statistic)(std::vector<double>)) {
  auto pick = [&](auto f) {
    std::vector<double> v;
    for (const auto& s : samples) v.push_back(f(s));
    return statistic(std::move(v));
  };
  return {pick([](const Sample& s) { return s.mapped_ms; }),
          pick([](const Sample& s) { return s.probe_ms; }),
          pick([](const Sample& s) { return s.app_ms; }),
          pick([](const Sample& s) { return s.paint_ms; }),
          pick([](const Sample& s) { return s.peak.pss_kb / 1024.0; }),
          pick([](const Sample& s) { return s.peak.rss_kb / 1024.0; }),
          pick([](const Sample& s) { return s.peak.private_kb / 1024.0; })};
}

void print_table(const char* title, double (*statistic)(std::vector<double>), const std::vector<Program>& programs,
                 const std::map<std::string, std::vector<Sample>>& results, bool with_ratios = true) {
  std::printf("\n%s\n", title);
  std::printf("%-16s %12s %12s %12s %14s %16s %14s %18s\n", "program", "(a) map ms", "(b) probe ms", "(c) app ms",
              "(e) paint ms", "(d) peak PSS MB", "peak RSS MB", "peak private MB");
  std::map<std::string, Summary> summary;
  for (const auto& p : programs) {
    const auto& samples = results.at(p.name);
    if (samples.empty()) continue;
    const Summary s = summarise(samples, statistic);
    summary[p.name] = s;
    std::printf("%-16s %12.0f %12.0f %12.0f %14.0f %16.1f %14.1f %18.1f\n", p.name.c_str(), s.mapped, s.probe, s.app,
                s.paint, s.pss_mb, s.rss_mb, s.private_mb);
  }
  if (!with_ratios || !summary.contains("zelk")) return;
  const Summary& z = summary["zelk"];
  for (const auto& p : programs) {
    const std::string& other = p.name;
    if (other == "zelk" || !summary.contains(other)) continue;
    const Summary& o = summary[other];
    std::printf("%-16s %12.2f %12.2f %12.2f %14.2f %16.2f %14.2f %18.2f\n", ("zelk/" + other).c_str(),
                z.mapped / o.mapped, z.probe / o.probe, z.app / o.app, z.paint / o.paint, z.pss_mb / o.pss_mb,
                z.rss_mb / o.rss_mb, z.private_mb / o.private_mb);
  }
}

const char* USAGE =
    "usage: zelk-startup-bench --url http://localhost:PORT/app/ --page offline.html --zelk PATH\n"
    "                          [--baseline PATH] [--chromium PATH [--chromium-arg ARG]...]\n"
    "                          [--other NAME=PATH]...\n"
    "                          [--client PATH --app-id ID [--later-runs N]]\n"
    "                          [--runs N] [--warmup N]\n"
    "                          [--settle-ms MS] [--timeout-ms MS]\n";

Result<Options> parse(int argc, char** argv) {
  Options o;
  std::string zelk, baseline, chromium;
  std::vector<std::string> chromium_args;
  std::vector<Program> others;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return fail(ErrorCode::invalid_input, "missing value after " + std::string(arg));
    const std::string value = argv[++i];
    auto number = [&](int& out) -> bool {
      if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) return false;
      out = std::stoi(value);
      return true;
    };
    bool ok = true;
    if (arg == "--url")
      o.url = value;
    else if (arg == "--page")
      o.page = value;
    else if (arg == "--zelk")
      zelk = value;
    else if (arg == "--baseline")
      baseline = value;
    else if (arg == "--chromium")
      chromium = value;
    else if (arg == "--chromium-arg")
      chromium_args.push_back(value);
    else if (arg == "--client")
      o.client = value;
    else if (arg == "--app-id")
      o.app_id = value;
    else if (arg == "--later-runs")
      ok = number(o.later_runs);
    else if (arg == "--other") {
      const auto equals = value.find('=');
      ok = equals != std::string::npos && equals > 0 && equals + 1 < value.size();
      if (ok) others.push_back({value.substr(0, equals), value.substr(equals + 1), zelk_argv});
    } else if (arg == "--runs")
      ok = number(o.runs) && o.runs > 0;
    else if (arg == "--warmup")
      ok = number(o.warmup);
    else if (arg == "--settle-ms")
      ok = number(o.settle_ms);
    else if (arg == "--timeout-ms")
      ok = number(o.timeout_ms) && o.timeout_ms > 0;
    else
      return fail(ErrorCode::invalid_input, "unknown option " + std::string(arg));
    if (!ok) return fail(ErrorCode::invalid_input, "bad value for " + std::string(arg) + ": " + value);
  }
  if (o.url.empty() || o.page.empty() || zelk.empty())
    return fail(ErrorCode::invalid_input, "--url, --page and --zelk are needed");
  if (!o.client.empty() && o.app_id.empty()) return fail(ErrorCode::invalid_input, "--client needs --app-id");
  o.programs.push_back({"zelk", zelk, zelk_argv});
  if (!baseline.empty()) o.programs.push_back({"baseline", baseline, baseline_argv});
  if (!chromium.empty()) o.programs.push_back({"chromium", chromium, chromium_argv, chromium_args});
  for (auto& other : others) {
    const bool taken = std::ranges::any_of(o.programs, [&](const Program& p) { return p.name == other.name; });
    if (taken) return fail(ErrorCode::invalid_input, "--other names a program twice: " + other.name);
    o.programs.push_back(std::move(other));
  }
  return o;
}

const char* APP_PAGE = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>ZELK</title>
<style>
body { font: 15px/1.5 system-ui, sans-serif; margin: 0; display: grid; grid-template-columns: 240px 1fr; min-height: 100vh; }
nav { background: #141414; color: #f2f2f0; padding: 24px; }
nav a { display: block; color: inherit; text-decoration: none; padding: 6px 0; }
main { padding: 32px; }
table { border-collapse: collapse; width: 100%; }
td, th { border-bottom: 1px solid #ddd; padding: 8px; text-align: left; }
</style></head>
<body><nav><strong>ZELK</strong><a href="#inbox">Inbox</a><a href="#projects">Projects</a><a href="#reports">Reports</a></nav>
<main><h1>Good morning</h1><p>Three items need your attention today.</p>
<table><tr><th>Item</th><th>Owner</th><th>Due</th></tr>
<tr><td>Quarterly report</td><td>Ana</td><td>Friday</td></tr>
<tr><td>Supplier contract</td><td>Ben</td><td>Monday</td></tr>
<tr><td>Team offsite</td><td>Chloe</td><td>Next week</td></tr></table>
<script>document.querySelector('h1').textContent += ', ' + new Date().toLocaleDateString();</script>
</main></body></html>
)";

int main_impl(int argc, char** argv) {
  auto options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr, "%s\n%s", options.error().message.c_str(), USAGE);
    return 2;
  }
  for (const auto& p : options->programs) {
    if (::access(p.path.c_str(), X_OK) != 0) {
      std::fprintf(stderr, "%s is not there (%s): build or install it first\n", p.name.c_str(), p.path.c_str());
      return EXIT_MISSING;
    }
  }
  if (!options->client.empty() && ::access(options->client.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "the reference client is not there (%s)\n", options->client.c_str());
    return EXIT_MISSING;
  }
  auto url = parse_app_url(options->url);
  if (!url) {
    std::fprintf(stderr, "%s\n", url.error().message.c_str());
    return 2;
  }
  std::string page = read_file(options->page);
  const std::string placeholder = "__ZELK_APP_URL__";
  const auto at = page.find(placeholder);
  if (at == std::string::npos) {
    std::fprintf(stderr, "%s has no %s\n", options->page.c_str(), placeholder.c_str());
    return 2;
  }
  page.replace(at, placeholder.size(), options->url);

  // Orphans of a run (a browser's helpers) come back here, so they can be ended and reaped.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  TempDir work("zelk-bench-page");
  if (work.path().empty()) {
    std::fprintf(stderr, "cannot make a temporary folder\n");
    return 1;
  }
  const std::string page_file = (work.path() / "offline.html").string();
  std::ofstream(page_file, std::ios::binary) << page;

  auto server = HttpStub::listen(url->port);
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().message.c_str());
    return 1;
  }
  auto x = zelk::bench::start_xvfb();
  if (!x) {
    std::fprintf(stderr, "%s\n", x.error().message.c_str());
    return 1;
  }
  // A window can be gone by the time its map event is looked at; Xlib's default handler
  // would end the process for that.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  DisplayPtr display(XOpenDisplay(x->name.c_str()));
  if (!display) {
    std::fprintf(stderr, "cannot open %s\n", x->name.c_str());
    return 1;
  }
  Bench bench(*options, *x, display.get(), *server, page_file, APP_PAGE);
  bench.set_app_path(url->path);

  std::map<std::string, std::vector<Sample>> results;
  for (const auto& p : options->programs) results[p.name];
  bool complete = true;
  const int total = options->warmup + options->runs;
  const size_t count = options->programs.size();
  for (int r = 0; r < total; ++r) {
    const bool warmup = r < options->warmup;
    for (size_t k = 0; k < count; ++k) {
      const Program& p = options->programs[(static_cast<size_t>(r) + k) % count];
      auto sample = bench.run(p);
      if (!sample) {
        std::fprintf(stderr, "%s, run %d: %s\n", p.name.c_str(), r + 1, sample.error().message.c_str());
        complete = false;
        continue;
      }
      std::printf(
          "%s %-10s run %2d: map %6.0f ms  probe %6.0f ms  app %6.0f ms  paint %6.0f ms  PSS %7.1f MB  RSS %7.1f MB  "
          "private %7.1f MB\n",
          warmup ? "warm-up" : "       ", p.name.c_str(), r + 1, sample->mapped_ms, sample->probe_ms, sample->app_ms,
          sample->paint_ms, sample->peak.pss_kb / 1024.0, sample->peak.rss_kb / 1024.0,
          sample->peak.private_kb / 1024.0);
      std::fflush(stdout);
      if (!warmup) results[p.name].push_back(*sample);
    }
  }
  const std::string title = "medians of " + std::to_string(options->runs) + " run(s) per program";
  print_table(title.c_str(), zelk::bench::median, options->programs, results);
  print_table("their spread (75th minus 25th percentile)", zelk::bench::interquartile_range, options->programs, results,
              false);
  // On a shared machine the best run shows the floor that the medians are noisy around.
  print_table("best run of each (smallest value per column)", zelk::bench::minimum, options->programs, results);

  if (!options->client.empty() && options->later_runs > 0) {
    auto later = bench.later_copies(options->programs.front(), options->warmup, options->later_runs);
    if (!later) {
      std::fprintf(stderr, "later copy: %s\n", later.error().message.c_str());
      return 1;
    }
    std::printf("\nlater copy, spawn to exit, %d alternating run(s) each, beside one running copy\n",
                options->later_runs);
    std::printf("%-16s %12s %12s %12s\n", "program", "median ms", "spread ms", "best ms");
    for (const char* name : {"zelk", "client"}) {
      const auto& v = later->at(name);
      std::printf("%-16s %12.1f %12.1f %12.1f\n", name, zelk::bench::median(v), zelk::bench::interquartile_range(v),
                  zelk::bench::minimum(v));
    }
    std::printf("%-16s %12.2f %12s %12.2f\n", "zelk/client",
                zelk::bench::median(later->at("zelk")) / zelk::bench::median(later->at("client")), "",
                zelk::bench::minimum(later->at("zelk")) / zelk::bench::minimum(later->at("client")));
  }
  return complete ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return main_impl(argc, argv); }
