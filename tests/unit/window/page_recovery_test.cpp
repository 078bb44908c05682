/*
 * Checks what PageRecovery answers when a load fails or a page's process ends. An in-window page
 * that ended is reloaded, a lost connection leads to the offline page, and the third such event
 * within a minute makes it wait. Commits return nothing but can start the count again, so the
 * order in which they and the failures arrive matters. Tables of events are played against a fake
 * clock, with a new object for each run so that counts do not carry over.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/build_values.h"
#include "window/page_recovery.h"

namespace zelk {
namespace {

using std::chrono::seconds;
using Kind = RecoveryStep::Kind;

const std::string APP = "https://" + std::string(build_values::app_host) + "/app/";
const std::string DEEP = APP + "projects/7?tab=files#top";
const std::string FOREIGN = "https://foreign.example/page";

TEST(PageRecovery, OnlyALostConnectionToAnInWindowPageShowsTheOfflinePage) {
  struct Case {
    std::string url;
    LoadError error;
    RecoveryStep step;
  };
  // The default step: the page is left as it is.
  const RecoveryStep keep{};
  // Two conditions must hold together. The five lost-connection errors on an in-window address
  // lead to the offline page with that address; a certificate error on the same address does not,
  // nor does a refused connection on a foreign, internal, empty or unparsable one.
  const Case cases[] = {
      {DEEP, LoadError::connection_refused, {Kind::offline_page, DEEP, false}},
      {DEEP, LoadError::host_not_found, {Kind::offline_page, DEEP, false}},
      {DEEP, LoadError::timed_out, {Kind::offline_page, DEEP, false}},
      {DEEP, LoadError::connection_reset, {Kind::offline_page, DEEP, false}},
      {DEEP, LoadError::unreachable, {Kind::offline_page, DEEP, false}},
      {DEEP, LoadError::certificate, keep},
      {DEEP, LoadError::other, keep},
      {FOREIGN, LoadError::connection_refused, keep},
      {"about:blank", LoadError::connection_refused, keep},
      {"data:text/html,x", LoadError::connection_refused, keep},
      {"", LoadError::connection_refused, keep},
      {"not a url", LoadError::timed_out, keep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + std::to_string(static_cast<int>(c.error)));
    // Made anew for each case. A shared object would count the losses, and the third would be told
    // to wait.
    PageRecovery recovery;
    EXPECT_EQ(recovery.load_failed(c.url, c.error), c.step);
  }
}

// One event of a run: what happened, how long after the one before, and the step it gets.
struct Event {
  // broke_off: a load that fails after its document committed.
  enum class What { ended, failed, broke_off, committed } what;
  std::string url;
  int after_seconds;
  RecoveryStep step;  // not checked for commits
};

TEST(PageRecovery, CountsEndsAndLossesWithinAMinuteAndStartsAgainAfterASuccess) {
  using What = Event::What;
  const RecoveryStep reload{Kind::reload, DEEP, false};
  const RecoveryStep offline_app{Kind::offline_page, "", false};
  // Differs from the step below in its last field alone, which is true when the limit has been
  // reached.
  const RecoveryStep waiting{Kind::offline_page, DEEP, true};
  const RecoveryStep lost{Kind::offline_page, DEEP, false};
  // An event stops counting once it is 60 seconds old. Ends at 0, 30, 60 and 90 seconds never have
  // more than two others in reach: at 60 the first has dropped out, so two count. Ends at 0, 59
  // and 59 make three, so the last one waits. A commit alone does not prove success: if that page
  // then crashes or breaks off, the count goes on, as in the run that waits at its third break. If
  // a later load fails without breaking off, the committed page counts as done and the count
  // starts again.
  const struct {
    const char* name;
    std::vector<Event> events;
  } runs[] = {
      {"an in-window page is reloaded twice, then waits",
       {{What::ended, DEEP, 0, reload}, {What::ended, DEEP, 5, reload}, {What::ended, DEEP, 5, waiting}}},
      {"reloads that commit are no success",
       {{What::ended, DEEP, 0, reload},
        {What::committed, DEEP, 1, {}},
        {What::ended, DEEP, 1, reload},
        {What::committed, DEEP, 1, {}},
        {What::ended, DEEP, 1, waiting}}},
      {"ends spread over more than a minute never wait",
       {{What::ended, DEEP, 0, reload},
        {What::ended, DEEP, 30, reload},
        {What::ended, DEEP, 30, reload},
        {What::ended, DEEP, 30, reload}}},
      {"the minute is measured from the oldest end still counted",
       {{What::ended, DEEP, 0, reload}, {What::ended, DEEP, 59, reload}, {What::ended, DEEP, 0, waiting}}},
      {"an address that is not in-window goes to the application's through the offline page",
       {{What::ended, "about:blank", 0, offline_app},
        {What::ended, FOREIGN, 1, offline_app},
        {What::ended, FOREIGN, 1, {Kind::offline_page, "", true}}}},
      {"after the wait, a success starts the count again",
       {{What::ended, DEEP, 0, reload},
        {What::ended, DEEP, 1, reload},
        {What::ended, DEEP, 1, waiting},
        {What::committed, "about:blank", 1, {}},
        {What::ended, "about:blank", 1, {Kind::offline_page, "", true}},
        {What::committed, DEEP, 10, {}},
        {What::ended, DEEP, 1, reload},
        {What::ended, DEEP, 1, reload},
        {What::ended, DEEP, 1, waiting}}},
      {"lost connections count too: a server that answers the probe but drops the page never loops",
       {{What::failed, DEEP, 0, lost},
        {What::committed, "about:blank", 0, {}},
        {What::failed, DEEP, 0, lost},
        {What::failed, DEEP, 0, waiting},
        {What::failed, DEEP, 15, waiting}}},
      {"a page that commits and then loses its connection is no success: a server that breaks off its "
       "answers never loops",
       {{What::failed, DEEP, 0, lost},
        {What::committed, "about:blank", 0, {}},
        {What::committed, DEEP, 0, {}},
        {What::broke_off, DEEP, 0, lost},
        {What::committed, "about:blank", 0, {}},
        {What::committed, DEEP, 0, {}},
        {What::broke_off, DEEP, 0, waiting}}},
      {"once the committed page is done, a later lost connection starts the count again",
       {{What::failed, DEEP, 0, lost},
        {What::failed, DEEP, 0, lost},
        {What::committed, DEEP, 0, {}},
        {What::failed, DEEP, 5, lost},
        {What::committed, "about:blank", 0, {}},
        {What::committed, APP, 0, {}},
        {What::committed, DEEP, 5, {}},
        {What::broke_off, DEEP, 0, lost}}},
      {"ends and lost connections share the count",
       {{What::ended, DEEP, 0, reload}, {What::failed, DEEP, 1, lost}, {What::ended, DEEP, 1, waiting}}},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    auto now = std::chrono::steady_clock::time_point{} + seconds(1000);
    // The clock reads now by reference, so each step of the loop moves time for the object as
    // well.
    PageRecovery recovery([&] { return now; });
    int index = 0;
    for (const auto& event : run.events) {
      SCOPED_TRACE(index++);
      // Time moves before the event is delivered, so the seconds in a row are the gap since the
      // row above it.
      now += seconds(event.after_seconds);
      switch (event.what) {
        case What::ended:
          EXPECT_EQ(recovery.page_ended(event.url, PageEnd::crashed), event.step);
          break;
        case What::failed:
        case What::broke_off:
          // Both kinds of failure use the same error; the last argument tells whether the document
          // had already committed.
          EXPECT_EQ(recovery.load_failed(event.url, LoadError::connection_refused, event.what == What::broke_off),
                    event.step);
          break;
        case What::committed:
          // A commit gives no step to compare. Its effect shows in what the next end or failure
          // gets.
          recovery.page_committed(event.url);
          break;
      }
    }
  }
}

TEST(PageRecovery, EveryCauseButTheProgramsOwnIsRecovered) {
  // The clock stands still, so all the ends below fall within the same minute.
  auto now = std::chrono::steady_clock::time_point{};
  PageRecovery recovery([&] { return now; });
  for (int i = 0; i < 5; ++i) {
    // Five in a row, more than the limit of three, so counting them would show up below.
    EXPECT_EQ(recovery.page_ended(DEEP, PageEnd::ended_by_program), RecoveryStep{});
  }
  // These are the first and second ends that count, so both reload. Had the five before been
  // counted, the answer would be the waiting offline page.
  EXPECT_EQ(recovery.page_ended(DEEP, PageEnd::out_of_memory), (RecoveryStep{Kind::reload, DEEP, false}));
  EXPECT_EQ(recovery.page_ended(DEEP, PageEnd::crashed), (RecoveryStep{Kind::reload, DEEP, false}));
}

}  // namespace
}  // namespace zelk
