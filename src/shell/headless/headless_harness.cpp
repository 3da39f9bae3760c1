/*
 * Drives an application on a headless backend from the test's own thread. The constructor makes
 * the backend and keeps a raw pointer to it, so backend() keeps working after build() hands
 * ownership to the application. Calls must come in order: build() must succeed before anything
 * that reaches app_, because app() and core() dereference it unchecked. Every path that pumps or
 * ends the loop finishes in after_pump, which records the exit status once. Bridge calls go in as
 * JSON text through the window's event sink, and replies and events are read back by parsing the
 * text the backend recorded as sent to the page.
 */
#include "shell/headless/headless_harness.h"

#include "shell/app_core.h"

namespace velto::shell {

// backend_ stays valid after owned_backend_ is moved away, because moving a unique_ptr moves
// ownership and not the object.
HeadlessHarness::HeadlessHarness(std::shared_ptr<const AppContext> context)
    : context_(std::move(context)),
      owned_backend_(std::make_unique<HeadlessBackend>()),
      backend_(owned_backend_.get()) {}

HeadlessHarness::~HeadlessHarness() = default;

Status HeadlessHarness::build(Builder builder) {
  // A set app_ means built, and an empty owned_backend_ means the backend was already passed to
  // build_app.
  if (app_ || !owned_backend_) return Error("the application is already built");
  Result<App> app = build_app(std::move(builder), context_, std::move(owned_backend_));
  if (!app) return app.error();
  app_.emplace(std::move(*app));
  return {};
}

AppHandle HeadlessHarness::app() const {
  // Needs a successful build(), since app_ is dereferenced without a check.
  return app_->handle();
}

std::vector<std::string> HeadlessHarness::window_labels() const {
  return core().window_labels();
}

std::optional<WindowHandlers> HeadlessHarness::window_handlers(const std::string& label) const {
  std::shared_ptr<WindowRecord> record = core().window_record(label);
  // An unknown label gives no record, so the caller gets nullopt instead of empty handlers.
  if (!record) return std::nullopt;
  return record->handlers();
}

AppCore& HeadlessHarness::core() const {
  return core_of(app_->handle());
}

void HeadlessHarness::start(RunEventHandler on_run_event) {
  // The handler is installed in the core before the backend starts, so events raised during start
  // reach it.
  core().begin_run(std::move(on_run_event));
  backend_->start(core());
  // A quit asked for during start, such as after a setup error, ends the loop at once, and
  // after_pump then records the exit status.
  if (backend_->quit_requested()) backend_->end_loop();
  after_pump();
}

std::optional<std::string> HeadlessHarness::setup_error() const {
  const auto& error = core().setup_error();
  if (!error) return std::nullopt;
  return error->text();
}

std::vector<std::type_index> HeadlessHarness::registered_states() const {
  std::vector<std::type_index> kept;
  for (const auto& [type, was_kept] : core().state_registrations()) {
    // Only registrations marked as kept are listed, in the core's order; a rejected second value
    // of a type is dropped.
    if (was_kept) kept.push_back(type);
  }
  return kept;
}

std::vector<std::pair<std::type_index, bool>> HeadlessHarness::state_registrations() const {
  return core().state_registrations();
}

void HeadlessHarness::after_pump() {
  // The exit_status_ check means finish_run runs at most once, however many pumps follow the end
  // of the loop.
  if (!exit_status_ && backend_->ended()) exit_status_ = core().finish_run();
}

size_t HeadlessHarness::pump() {
  size_t n = backend_->pump();
  after_pump();
  return n;
}

size_t HeadlessHarness::pump_for(std::chrono::milliseconds real_wait) {
  size_t n = backend_->pump_for(real_wait);
  after_pump();
  return n;
}

bool HeadlessHarness::pump_until(const std::function<bool()>& done,
                                 std::chrono::milliseconds real_timeout) {
  bool result = backend_->pump_until(done, real_timeout);
  after_pump();
  return result;
}

int HeadlessHarness::exit(int status) {
  // Once the loop has ended, the recorded status is returned and the new `status` is ignored.
  if (!exit_status_) {
    app().exit(status);
    // This relies on end_loop making ended() true, so that after_pump fills exit_status_ before it
    // is dereferenced below.
    backend_->end_loop();
    after_pump();
  }
  return *exit_status_;
}

// ---- events ----

void HeadlessHarness::run_event(RunEventKind kind) {
  // Exit is not passed to on_run_event like the other kinds; it ends the backend's loop and lets
  // after_pump finish the run.
  if (kind == RunEventKind::Exit) {
    backend_->end_loop();
    after_pump();
    return;
  }
  core().on_run_event(RunEvent{kind});
}

WindowEvent HeadlessHarness::window_event(const std::string& label, WindowEvent event) {
  // A window the backend does not hold (a test's made-up label) still reaches the handler.
  if (auto events = backend_->events(label)) {
    events->window_event(event);
  } else {
    core().window_event(label, event);
  }
  return event;
}

WindowEvent HeadlessHarness::close_requested(const std::string& label) {
  // A close request carries no data and changes no window state.
  return window_change(label, WindowEventKind::CloseRequested,
                       [](WindowEvent&, HeadlessWindow*) {});
}

WindowEvent HeadlessHarness::focused(const std::string& label, bool focused) {
  return window_change(label, WindowEventKind::Focused, [&](WindowEvent& e, HeadlessWindow* w) {
    e.focused = focused;
    // A null window means the backend does not hold the label, so only the event carries the
    // value.
    if (w) w->focused = focused;
  });
}

WindowEvent HeadlessHarness::moved(const std::string& label, PhysicalPosition position) {
  return window_change(label, WindowEventKind::Moved, [&](WindowEvent& e, HeadlessWindow* w) {
    e.position = position;
    if (w) w->outer_position = position;
  });
}

WindowEvent HeadlessHarness::resized(const std::string& label, PhysicalSize size) {
  return window_change(label, WindowEventKind::Resized, [&](WindowEvent& e, HeadlessWindow* w) {
    e.size = size;
    if (w) w->inner_size = size;
  });
}

WindowEvent HeadlessHarness::window_change(
    const std::string& label, WindowEventKind kind,
    const std::function<void(WindowEvent&, HeadlessWindow*)>& change) {
  WindowEvent event;
  event.kind = kind;
  // `change` runs before delivery, so handlers that query the backend window already see the new
  // state.
  change(event, backend_->window(label));
  return window_event(label, event);
}

bool HeadlessHarness::navigation(const std::string& label, const Url& target) {
  auto events = backend_->events(label);
  // With no event sink for the label, navigation is reported as allowed.
  return events ? events->navigation(target) : true;
}

void HeadlessHarness::page_load(const std::string& label, const Url& url, PageLoadEvent event) {
  if (HeadlessWindow* w = backend_->window(label); w && event == PageLoadEvent::Started) {
    // documents_ is shared by all windows: a first Started on "main" gives "main-document-1", and
    // a later Started on any window gives "-2".
    w->document = label + "-document-" + std::to_string(++documents_);
  }
  if (auto events = backend_->events(label)) events->page_load(url, event);
}

void HeadlessHarness::load_page(const std::string& label, const Url& url) {
  // The address is set before Started, so the load handlers see the new URL.
  if (HeadlessWindow* w = backend_->window(label)) w->url = url.href();
  page_load(label, url, PageLoadEvent::Started);
  page_load(label, url, PageLoadEvent::Finished);
}

bool HeadlessHarness::download(const std::string& label, DownloadEvent& event) {
  auto events = backend_->events(label);
  // With no event sink for the label, the download is reported as allowed.
  return events ? events->download(event) : true;
}

void HeadlessHarness::new_window_request(const std::string& label, const Url& target) {
  if (auto events = backend_->events(label)) events->new_window_request(target);
}

void HeadlessHarness::page_gone(const std::string& label, PageGone reason,
                                const std::string& detail) {
  if (auto events = backend_->events(label)) events->page_gone(reason, detail);
}

PermissionDecision HeadlessHarness::media_permission(const std::string& label,
                                                     const std::optional<Url>& top,
                                                     MediaKind kind) {
  auto events = backend_->events(label);
  // With no event sink for the label, the decision is Default.
  return events ? events->media_permission(top, kind) : PermissionDecision::Default;
}

void HeadlessHarness::menu_choice(const std::string& id) {
  core().on_menu_event(id);
}

void HeadlessHarness::open_urls(std::vector<std::string> urls) {
  core().on_open_urls(std::move(urls));
}

// ---- the bridge ----

const std::string& HeadlessHarness::invoke_key() const {
  return core().bridge().invoke_key();
}

CallingPage HeadlessHarness::local_page() {
  // The document is left empty so send_page_message fills in the window's current document.
  return CallingPage{true, std::nullopt, {}};
}

CallingPage HeadlessHarness::remote_page(const Url& url) {
  return CallingPage{false, url, {}};
}

uint64_t HeadlessHarness::send_call(const std::string& label, const CallingPage& page,
                                    const std::string& command, const nlohmann::json& args,
                                    std::optional<std::string> key) {
  // Ids start at 1 and grow for each call made through this harness.
  const uint64_t id = next_id_++;
  nlohmann::json message = {
      {"id", id}, {"cmd", command}, {"args", args}, {"key", key ? *key : invoke_key()}};
  // The bridge's answer is ignored here; the caller matches replies by the id returned.
  send_page_message(label, page, message.dump());
  return id;
}

std::optional<uint64_t> HeadlessHarness::send_page_message(const std::string& label,
                                                           const CallingPage& page,
                                                           const std::string& message) {
  CallingPage from = page;
  // For example, after load_page("main", url) an empty document becomes "main-document-1".
  if (from.document.empty()) {
    if (HeadlessWindow* w = backend_->window(label)) from.document = w->document;
  }
  // A window the backend does not hold has no page to send from.
  if (auto events = backend_->events(label)) return events->page_message(from, message);
  return std::nullopt;
}

std::vector<PageReply> HeadlessHarness::replies(const std::string& label, uint64_t id) const {
  std::vector<PageReply> out;
  HeadlessWindow* w = backend_->window(label);
  if (!w) return out;
  for (const auto& text : w->sent_to_page) {
    // Parsing with exceptions turned off marks non-JSON text as discarded instead of throwing.
    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (message.is_discarded() || message.value("kind", "") != "reply") continue;
    // A message without an id reads as 0, which never matches, because send_call ids start at 1.
    if (message.value("id", uint64_t{0}) != id) continue;
    PageReply reply;
    // A missing "ok" counts as a failure; the payload is read only for success and the error text
    // only otherwise.
    reply.ok = message.value("ok", false);
    if (reply.ok) {
      reply.payload = message.value("payload", nlohmann::json());
    } else {
      reply.error = message.value("error", "");
    }
    out.push_back(std::move(reply));
  }
  return out;
}

std::optional<PageReply> HeadlessHarness::wait_reply(const std::string& label, uint64_t id,
                                                     std::chrono::milliseconds real_timeout) {
  // The result of pump_until is ignored, and replies are read again, so a reply that arrives at
  // the time-out still counts.
  pump_until([&] { return !replies(label, id).empty(); }, real_timeout);
  auto all = replies(label, id);
  if (all.empty()) return std::nullopt;
  // If there are several replies, only the first is returned.
  return all.front();
}

PageReply HeadlessHarness::invoke(const std::string& label, const CallingPage& page,
                                  const std::string& command, const nlohmann::json& args) {
  uint64_t id = send_call(label, page, command, args);
  auto reply = wait_reply(label, id);
  // The payload of this reply is a JSON null.
  if (!reply) return PageReply{false, nullptr, "no reply"};
  return *reply;
}

std::vector<nlohmann::json> HeadlessHarness::page_events(const std::string& label) const {
  std::vector<nlohmann::json> out;
  HeadlessWindow* w = backend_->window(label);
  if (!w) return out;
  for (const auto& text : w->sent_to_page) {
    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    // Only parsed messages whose kind is "event" are kept, in the order they were sent.
    if (!message.is_discarded() && message.value("kind", "") == "event") out.push_back(message);
  }
  return out;
}

}  // namespace velto::shell
