// An update run for tests that answers from a script, one step per run, and records how it was
// called. A held step blocks the run (as a slow download would) until release().
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/thread.h"
#include "updater/update_run.h"

namespace velto::updater::testing {

class ScriptedRun {
 public:
  void answer(UpdateResult result) { add({std::move(result), false, false}); }
  void answer_held(UpdateResult result) { add({std::move(result), true, false}); }
  void fail_unexpectedly() { add({UpdateOutcome(UpToDate{}), false, true}); }

  UpdateRun run() {
    return [self = self_](const shell::AppHandle&, UpdaterState&, bool manual) {
      return self->next(manual);
    };
  }
  // Whether a held run is waiting for release().
  bool holding() const {
    std::lock_guard lock(self_->mutex);
    return self_->holding;
  }
  void release() {
    std::lock_guard lock(self_->mutex);
    self_->released = true;
    self_->cv.notify_all();
  }
  // When each run began, on the clock in force.
  std::vector<TimePoint> times() const {
    std::lock_guard lock(self_->mutex);
    return self_->times;
  }
  // From now on every run answers Installed at once (a held run is released), so that a routine
  // thread ends after its next check.
  void finish() {
    std::lock_guard lock(self_->mutex);
    self_->finished = true;
    self_->released = true;
    self_->cv.notify_all();
  }
  // Whether no run handed out by run() is held anywhere any more (the threads that had one have
  // ended).
  bool unused() const { return self_.use_count() == 1; }
  // The name each run's thread was started with.
  std::vector<std::string> thread_names() const {
    std::lock_guard lock(self_->mutex);
    return self_->thread_names;
  }
  // The `manual` flag of every run so far.
  std::vector<bool> calls() const {
    std::lock_guard lock(self_->mutex);
    return self_->calls;
  }

 private:
  struct Step {
    UpdateResult result;
    bool held;
    bool throws;
  };
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Step> steps;
    std::vector<bool> calls;
    std::vector<TimePoint> times;
    std::vector<std::string> thread_names;
    bool holding = false;
    bool released = false;
    bool finished = false;

    UpdateResult next(bool manual) {
      std::unique_lock lock(mutex);
      calls.push_back(manual);
      times.push_back(velto::now());
      thread_names.push_back(current_thread_name());
      if (finished) return UpdateOutcome(Installed{"0.3.0"});
      if (steps.empty()) return UpdateOutcome(UpToDate{});
      Step step = std::move(steps.front());
      steps.pop_front();
      if (step.held) {
        holding = true;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
        holding = false;
        released = finished;
      }
      if (step.throws) throw std::runtime_error("the run failed unexpectedly");
      return std::move(step.result);
    }
  };
  void add(Step step) {
    std::lock_guard lock(self_->mutex);
    self_->steps.push_back(std::move(step));
  }
  std::shared_ptr<Shared> self_ = std::make_shared<Shared>();
};

inline std::shared_ptr<const AppContext> updater_context() {
  Settings settings;
  settings.prod_url = "https://app.example.test/dashboard";
  settings.app_host = "app.example.test";
  settings.download_page = "example.test/download/mac";
  settings.support_address = "help@example.test";
  Result<AppContext> context = build_app_context(WebAssets{}, settings);
  EXPECT_TRUE(context.ok()) << (context.ok() ? "" : context.error().text());
  return std::make_shared<const AppContext>(std::move(*context));
}

}  // namespace velto::updater::testing
