/*
 * Plays scripted runs of events against CheckNow and compares the step it returns for each system
 * event. Shown pages, committed pages and failed loads return nothing here; they set the state
 * that decides the next answer. That answer is to retry, to go back to a failed address through
 * the offline page, or to do nothing. Time comes from a fake clock that each happening moves
 * forward before it acts, so the one-second limit is tested to the millisecond.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/build_values.h"
#include "window/check_now.h"

namespace zelk {
namespace {

using std::chrono::milliseconds;
using Kind = CheckStep::Kind;

const std::string APP = "https://" + std::string(build_values::app_host) + "/app/";
// Carries a path, a query and a fragment, so a step that returns to it must keep the whole
// address.
const std::string DEEP = APP + "projects/7?tab=files#top";

// One happening of a run: what, how long after the one before, and for a system event the step
// it gets.
struct Happening {
  enum class What { resumed, network, offline_page, failed, committed } what;
  int after_ms = 0;
  std::string url = {};
  // Read for the two system events and ignored for the rest, which is why those rows leave it out.
  CheckStep step = {};
};

TEST(CheckNow, ChecksOnTheOfflinePageAtMostOnceASecondAndAfterAWakeReturnsToAFailedAddress) {
  using What = Happening::What;
  const CheckStep retry{Kind::retry, {}};
  const CheckStep none{};
  const CheckStep back_to_deep{Kind::offline_page, DEEP};
  // In the burst run the events fall at 0, 100, 400, 999, 1000, 1999 and 2000 ms, and those at 0,
  // 1000 and 2000 get a retry: a refused event does not push the next slot back. After a failed
  // load, a network event leaves the address alone and a wake returns to it. A wake refused for
  // coming too early, at 500 ms, keeps the address for the one at 1000 ms. Once used it is gone,
  // so the next allowed wake gets a plain retry.
  const struct {
    const char* name;
    std::vector<Happening> run;
  } runs[] = {
      {"the first document is the offline page", {{What::resumed, 0, {}, retry}, {What::network, 1000, {}, retry}}},
      {"a burst asks once a second however many events come",
       {{What::network, 0, {}, retry},
        {What::network, 100, {}, none},
        {What::resumed, 300, {}, none},
        {What::network, 599, {}, none},
        {What::network, 1, {}, retry},
        {What::network, 999, {}, none},
        {What::resumed, 1, {}, retry}}},
      {"events that ask for nothing leave the next one free",
       {{What::committed, 0, APP},
        {What::resumed, 0, {}, none},
        {What::offline_page, 0},
        {What::network, 10, {}, retry}}},
      {"the application shown: neither event does anything",
       {{What::committed, 0, APP}, {What::resumed, 5000, {}, none}, {What::network, 5000, {}, none}}},
      {"the program's own documents leave the offline page shown",
       {{What::committed, 0, "about:blank"}, {What::committed, 0, "data:text/html,x"}, {What::network, 0, {}, retry}}},
      {"an offline page the recovery shows over the application",
       {{What::committed, 0, DEEP},
        {What::network, 2000, {}, none},
        {What::offline_page, 0},
        {What::network, 0, {}, retry}}},
      {"after a wake, a failed in-window load goes back through the offline page, once",
       {{What::committed, 0, APP},
        {What::failed, 0, DEEP},
        {What::network, 2000, {}, none},
        {What::resumed, 0, {}, back_to_deep},
        {What::resumed, 500, {}, none},
        {What::resumed, 500, {}, retry}}},
      {"the wake that would return to a failed load waits its turn",
       {{What::network, 0, {}, retry},
        {What::failed, 0, DEEP},
        {What::resumed, 500, {}, none},
        {What::resumed, 500, {}, back_to_deep}}},
      {"a failed load that a later page replaced is forgotten",
       {{What::failed, 0, DEEP}, {What::committed, 0, APP}, {What::resumed, 2000, {}, none}}},
      {"a failed load of an address outside the window gives nothing to return to",
       {{What::failed, 0, "https://foreign.example/"},
        {What::resumed, 2000, {}, none},
        {What::failed, 0, "about:blank"},
        {What::resumed, 2000, {}, none}}},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.name);
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // The clock captures now by reference, so moving now below is seen by the object under test.
    // Each run gets a new object and starts with no memory of the last.
    CheckNow check([&now] { return now; });
    int index = 0;
    for (const auto& h : r.run) {
      SCOPED_TRACE("happening " + std::to_string(index++));
      // The delay counts from the happening before, so it has to be added before the event is
      // delivered.
      now += milliseconds(h.after_ms);
      switch (h.what) {
        case What::resumed:
          EXPECT_EQ(check.system_event(SystemEvent::resumed), h.step);
          break;
        case What::network:
          EXPECT_EQ(check.system_event(SystemEvent::network_available), h.step);
          break;
        case What::offline_page:
          check.offline_page_shown();
          break;
        case What::failed:
          check.load_failed(h.url);
          break;
        case What::committed:
          check.page_committed(h.url);
          break;
      }
    }
  }
}

}  // namespace
}  // namespace zelk
