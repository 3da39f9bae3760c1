// The dialog component: message dialogs attached to a window; blocking_show waits on a worker
// thread while the main thread shows the dialog.
#include <condition_variable>
#include <mutex>

#include "base/log.h"
#include "shell/app_core.h"
#include "shell/components/command_component.h"
#include "shell/components/components.h"

namespace velto::shell {

namespace {

// The one answer of a dialog; an answer callback that is dropped unanswered (the dialog's
// window went away) counts as declined, so the waiting thread always wakes.
struct DialogAnswer {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool accepted = false;

  void give(bool value) {
    {
      std::lock_guard lock(mutex);
      if (done) return;
      done = true;
      accepted = value;
    }
    cv.notify_all();
  }
};

class AnswerGuard {
 public:
  explicit AnswerGuard(std::shared_ptr<DialogAnswer> answer) : answer_(std::move(answer)) {}
  AnswerGuard(const AnswerGuard&) = delete;
  AnswerGuard& operator=(const AnswerGuard&) = delete;
  ~AnswerGuard() { answer_->give(false); }
  void give(bool accepted) { answer_->give(accepted); }

 private:
  std::shared_ptr<DialogAnswer> answer_;
};

}  // namespace

std::unique_ptr<Component> make_dialog_component() {
  return std::make_unique<CommandComponent>("dialog", CommandTable{});
}

bool blocking_show(AppHandle app, MessageDialog dialog) {
  if (app.on_main_thread()) {
    print_stderr("a blocking dialog cannot be shown on the main thread; it was not shown");
    return false;
  }
  auto answer = std::make_shared<DialogAnswer>();
  auto guard = std::make_shared<AnswerGuard>(answer);
  MessageDialogSpec spec;
  spec.title = std::move(dialog.title);
  spec.text = std::move(dialog.text);
  spec.ok_label = std::move(dialog.ok_label);
  spec.cancel_label = std::move(dialog.cancel_label);
  Status posted =
      app.post([app, spec = std::move(spec), parent = std::move(dialog.parent), guard]() mutable {
        core_of(app).show_message_dialog(std::move(spec), parent,
                                         [guard](bool accepted) { guard->give(accepted); });
      });
  guard.reset();  // from here on only the dialog holds it
  if (!posted) return false;
  std::unique_lock lock(answer->mutex);
  answer->cv.wait(lock, [&] { return answer->done; });
  return answer->accepted;
}

}  // namespace velto::shell
