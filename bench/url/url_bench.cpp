// ns per classify_url and per parse over a generated corpus of the addresses the main window
// sees: the application, sign-in and access-domain pages, foreign pages, mailto and data
// addresses, and malformed text. One URL per iteration, cycling through a category's corpus,
// so the reported time is the time per URL.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "config/build_values.h"
#include "nav/nav.h"
#include "url/url.h"

namespace {

// The values index category_names and the weights of the mix, so all three must keep the same
// order. category_count stays last: it sizes the weights and ends the benchmark ranges.
enum Category { application, signin, access, foreign, mailto, data, malformed, category_count };

const char* const category_names[] = {"application", "signin", "access", "foreign", "mailto", "data", "malformed"};

// Returns 256 strings of one category. The seed is fixed per category, so repeated runs of one
// build measure the same strings, and adding draws to one category leaves the others as they were.
std::vector<std::string> make_corpus(Category category) {
  std::mt19937 random(20240601u + static_cast<unsigned>(category));
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  auto number = [&](unsigned limit) { return std::to_string(random() % limit); };
  auto token = [&](std::size_t length) {
    // 64 characters that may stand unescaped in a path, a query or a fragment, so a token never
    // adds a delimiter or a percent escape of its own.
    static const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out += alphabet[random() % alphabet.size()];
    return out;
  };
  const std::string app(zelk::build_values::app_host);
  const std::string auth(zelk::build_values::signin_host);
  const std::string domain(zelk::build_values::access_domain);
  const std::vector<std::string> sections = {"app", "app/projects", "app/reports", "app/settings", "api/v1"};
  const std::vector<std::string> foreign_hosts = {"www.example.com", "docs.example.org", "github.com",
                                                  "en.wikipedia.org", "news.example.net"};

  std::vector<std::string> corpus;
  for (int i = 0; i < 256; ++i) {
    switch (category) {
      case application:
        // About half of these get a query and a quarter a fragment, independently, so the corpus
        // holds all four combinations of the two.
        corpus.push_back("https://" + app + "/" + pick(sections) + "/" + number(100000) +
                         (random() % 2 ? "?tab=" + token(6) + "&page=" + number(50) : "") +
                         (random() % 4 == 0 ? "#" + token(8) : ""));
        break;
      case signin:
        corpus.push_back("https://" + auth + "/login?redirect=%2Fapp%2F" + number(1000) + "&state=" + token(24));
        break;
      case access:
        corpus.push_back("https://" + token(8) + "." + domain + "/cdn-cgi/access/login/" + app + "?kid=" + token(32) +
                         "&redirect_url=%2Fapp%2F");
        break;
      case foreign:
        corpus.push_back("https://" + pick(foreign_hosts) + "/" + token(10) + "/" + token(6) + ".html" +
                         (random() % 2 ? "?utm_source=zelk&id=" + number(100000) : ""));
        break;
      case mailto:
        corpus.push_back("mailto:" + token(8) + "@example.com?subject=" + token(12) + "%20" + token(6));
        break;
      case data:
        // The payload is 64 to 255 characters long.
        corpus.push_back("data:image/png;base64," + token(64 + random() % 192));
        break;
      case malformed: {
        // All ten shapes are built in each round and one is kept. Some are references with no
        // scheme ("/app/...", "?...", "#..."); others break one part of a URL: no host, an
        // unclosed IPv6 bracket, a port above 65535, "!" in the scheme, a space in the host.
        const std::vector<std::string> shapes = {token(12),
                                                 "/app/" + token(8),
                                                 "//" + app + "/",
                                                 "https://",
                                                 "http://[::1",
                                                 "https://" + app + ":99999/",
                                                 "ht!tp://" + token(6),
                                                 "https://a b.example/",
                                                 "?" + token(5),
                                                 "#" + token(5)};
        corpus.push_back(pick(shapes));
        break;
      }
      // Not a real category: it would leave the corpus empty, and the benchmarks' `%
      // corpus.size()` would then divide by zero. Their ranges stop one short of it.
      case category_count:
        break;
    }
  }
  return corpus;
}

void BM_classify_url(benchmark::State& state) {
  auto category = static_cast<Category>(state.range(0));
  state.SetLabel(category_names[category]);
  // Built before the timed loop, so generating the strings does not count.
  const auto corpus = make_corpus(category);
  std::size_t i = 0;
  for (auto _ : state) {
    // Keeps the compiler from dropping a call whose result nobody reads.
    benchmark::DoNotOptimize(zelk::classify_url(corpus[i]));
    i = (i + 1) % corpus.size();
  }
  state.SetItemsProcessed(state.iterations());
}

// Runs over the same strings as BM_classify_url, so the two times can be compared category by
// category. The parsed result is destroyed within the iteration, and that cost is part of the
// time.
void BM_parse(benchmark::State& state) {
  auto category = static_cast<Category>(state.range(0));
  state.SetLabel(category_names[category]);
  const auto corpus = make_corpus(category);
  std::size_t i = 0;
  for (auto _ : state) {
    auto parsed = zelk::url::parse(corpus[i]);
    benchmark::DoNotOptimize(parsed);
    i = (i + 1) % corpus.size();
  }
  state.SetItemsProcessed(state.iterations());
}

// A mix weighted as a session sees it: mostly the application itself.
void BM_classify_url_typical_mix(benchmark::State& state) {
  std::vector<std::string> mix;
  // In slices of 16 strings: 22 slices make 352 URLs, 192 of them from the application. A corpus
  // of 256 has 16 slices, so no weight may exceed 16.
  const int weights[category_count] = {12, 2, 2, 3, 1, 1, 1};
  for (int c = 0; c < category_count; ++c) {
    auto corpus = make_corpus(static_cast<Category>(c));
    for (int w = 0; w < weights[c]; ++w) {
      mix.insert(mix.end(), corpus.begin() + w * 16, corpus.begin() + (w + 1) * 16);
    }
  }
  // Without the shuffle each category would come as one long run, which is easier on branch
  // prediction than mixed input. The fixed seed keeps the order the same between runs.
  std::shuffle(mix.begin(), mix.end(), std::mt19937(7));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zelk::classify_url(mix[i]));
    i = (i + 1) % mix.size();
  }
  state.SetItemsProcessed(state.iterations());
}

// One run per category; the number arrives as state.range(0).
BENCHMARK(BM_classify_url)->DenseRange(0, category_count - 1);
BENCHMARK(BM_parse)->DenseRange(0, category_count - 1);
BENCHMARK(BM_classify_url_typical_mix);

}  // namespace

BENCHMARK_MAIN();
