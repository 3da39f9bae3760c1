/*
 * Virtual time in now_ only moves forward, through the advance functions, and always under mutex_.
 * sleep_for and wait_until put a Sleeper into sleepers_ and block. wake_due, run by each advance,
 * marks the sleepers whose deadline is due as woken, removes them and wakes them: sleep_for
 * threads through changed_, and wait_until threads through their own condition variable, notified
 * under their own mutex. changed_ also signals every change to sleepers_, which is what
 * wait_for_sleepers waits on. busy counts notifications still in flight, so wait_until does not
 * return while wake_due still uses the caller's condition variable.
 */
#include "shell/headless/manual_clock.h"

#include <algorithm>

namespace velto::shell {

ManualClock::ManualClock(TimePoint start) : start_(start), now_(start) {}

TimePoint ManualClock::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualClock::sleep_for(Duration delay) {
  std::unique_lock lock(mutex_);
  // A zero or negative delay returns at once without registering a sleeper.
  if (delay <= Duration::zero()) return;
  auto sleeper = std::make_shared<Sleeper>();
  sleeper->deadline = now_ + delay;
  sleepers_.push_back(sleeper);
  changed_.notify_all();
  // woken is set only by wake_due under mutex_, and the shared_ptr keeps the Sleeper alive after
  // it leaves the list.
  changed_.wait(lock, [&] { return sleeper->woken; });
}

std::cv_status ManualClock::wait_until(std::condition_variable& cv,
                                       std::unique_lock<std::mutex>& user_lock,
                                       TimePoint deadline) {
  auto sleeper = std::make_shared<Sleeper>();
  {
    std::lock_guard lock(mutex_);
    // When the deadline has already passed, this returns without waiting and without releasing the
    // caller's lock.
    if (now_ >= deadline) return std::cv_status::timeout;
    sleeper->deadline = deadline;
    sleeper->user_cv = &cv;
    sleeper->user_mutex = user_lock.mutex();
    sleepers_.push_back(sleeper);
    changed_.notify_all();
  }
  // The caller's mutex is held from the registration until the wait releases it, and advance()
  // takes that mutex before it notifies: a wake-up cannot fall between the two.
  cv.wait(user_lock);
  std::unique_lock lock(mutex_);
  // Removal covers a wake-up by the caller's own notify; when wake_due has already erased the
  // sleeper, remove does nothing.
  remove(sleeper);
  if (sleeper->busy > 0) {
    // advance() is about to notify `cv` under the caller's mutex: let it finish before the
    // caller may destroy `cv`.
    lock.unlock();
    user_lock.unlock();
    lock.lock();
    changed_.wait(lock, [&] { return sleeper->busy == 0; });
    lock.unlock();
    user_lock.lock();
    lock.lock();
  }
  // The result depends on virtual time only, so any wake-up before the deadline counts as
  // no_timeout.
  return now_ >= deadline ? std::cv_status::timeout : std::cv_status::no_timeout;
}

void ManualClock::remove(const std::shared_ptr<Sleeper>& sleeper) {
  auto it = std::find(sleepers_.begin(), sleepers_.end(), sleeper);
  if (it != sleepers_.end()) {
    sleepers_.erase(it);
    changed_.notify_all();
  }
}

void ManualClock::wake_due(std::unique_lock<std::mutex>& lock) {
  std::vector<std::shared_ptr<Sleeper>> waiters;
  for (auto it = sleepers_.begin(); it != sleepers_.end();) {
    const auto& s = *it;
    // A deadline equal to now_ counts as due.
    if (s->deadline > now_) {
      ++it;
      continue;
    }
    s->woken = true;
    if (s->user_cv) {
      // busy is raised while mutex_ is still held, so a woken wait_until sees the pending notify.
      ++s->busy;
      waiters.push_back(s);
    }
    it = sleepers_.erase(it);
  }
  changed_.notify_all();
  if (waiters.empty()) return;
  // mutex_ is released before the caller's mutex is taken, because a wait_until caller may hold
  // its own mutex while it waits for mutex_.
  lock.unlock();
  for (const auto& s : waiters) {
    std::lock_guard user(*s->user_mutex);
    s->user_cv->notify_all();
  }
  lock.lock();
  for (const auto& s : waiters) --s->busy;
  changed_.notify_all();
}

void ManualClock::advance(Duration delta) {
  std::unique_lock lock(mutex_);
  // A negative delta leaves time unchanged, but sleepers that are already due are still woken.
  if (delta > Duration::zero()) now_ += delta;
  wake_due(lock);
}

void ManualClock::advance_to(TimePoint when) {
  std::unique_lock lock(mutex_);
  if (when > now_) now_ = when;
  wake_due(lock);
}

std::optional<TimePoint> ManualClock::advance_to_next_sleeper() {
  std::unique_lock lock(mutex_);
  std::optional<TimePoint> next;
  for (const auto& s : sleepers_) {
    // Sleepers with a deadline of TimePoint::max are skipped. For example, with deadlines at
    // now+5s and now+2s, time moves to now+2s and wakes only that sleeper.
    if (s->deadline == TimePoint::max()) continue;
    if (!next || s->deadline < *next) next = s->deadline;
  }
  if (!next) return std::nullopt;
  // An earliest deadline that has already passed does not move time backwards.
  if (*next > now_) now_ = *next;
  wake_due(lock);
  return now_;
}

bool ManualClock::wait_for_sleepers(size_t count, std::chrono::milliseconds real_timeout) {
  std::unique_lock lock(mutex_);
  // changed_ is notified on every registration and removal, so the count is checked again whenever
  // it may have changed.
  return changed_.wait_for(lock, real_timeout, [&] { return sleepers_.size() >= count; });
}

size_t ManualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_.size();
}

std::optional<TimePoint> ManualClock::next_deadline() const {
  std::lock_guard lock(mutex_);
  std::optional<TimePoint> next;
  for (const auto& s : sleepers_) {
    if (s->deadline == TimePoint::max()) continue;
    if (!next || s->deadline < *next) next = s->deadline;
  }
  return next;
}

Duration ManualClock::elapsed() const {
  std::lock_guard lock(mutex_);
  return now_ - start_;
}

}  // namespace velto::shell
