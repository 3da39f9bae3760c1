// The web view of a window: scripts, the command bridge's transport, the local asset scheme,
// TLS trust of test builds, and the handler slots wired to WebKit's signals.
//
// The bridge transport. The bridge script runs in a private script world of the top-level frame,
// where the program's web process extension (web_extension/) gives it a function that sends a
// text to this view as a user message and calls back with the answer. Page scripts (the page API
// included) and every embedded frame live in other worlds and cannot see that function at all; the
// page API reaches the bridge through a DOM event on its own document, which only scripts of
// that document (or of a same-origin frame, which could run code in it anyway) can dispatch. The
// bridge adds the invoke key, so the key never enters the page's world, and the address of the
// document it runs in, read in its own world where page scripts cannot tamper with it: a call is
// judged by the document that made it, even while the web view is already loading the next one.
// Replies and events come back through a function of the private world that dispatches a DOM
// event on the document; the page API listens for it. Each document's bridge makes a token of its
// own that goes with every call; a reply or event carries the token of the document it is for,
// and the function drops what is not for its own document, so a late reply never reaches the
// next document, whatever its origin.
//
// Downloads. The engine asks its navigation policy about a link that asks to be downloaded (an
// "a" or "area" element with a "download" attribute) like about any link, and would only then
// turn it into a download. Such a link goes to the download handler from the start instead:
// a script of another private world, in every frame, tells the native side the address of every
// such link that is clicked and that the engine will download (an address of the document's own
// origin, a blob made by it, or a data address); the next navigation to that address, within a
// short time, is made a download without asking the navigation handler. A page cannot reach that
// world, and a frame that marks a link of its own only ever makes its own navigation a download,
// which the download handler judges more strictly than the navigation handler would.
//
// A download never writes through a link. The engine writes (through intermediate names of its
// own) into a folder made for that download alone, mode 0700, beside the file that the
// application's handler made for it (see DownloadRequested::reserved), so on the same volume;
// nothing else can have put anything there. The finished file then takes the place of the
// reserved file with a rename that follows no link and replaces that file alone (same device and
// inode); the folder goes with the download, whatever its end.
//
// New windows. The engine never opens one: a request for a new window (a link with a target of
// its own in any frame, a script opening a window) goes to the core, which asks the navigation
// handler and then the window's new-window handler.
#include <libsoup/soup.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <iterator>
#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/log.h"
#include "base/new_file.h"
#include "base/process.h"
#include "base/url.h"
#include "shell/gtk/bridge_channel.h"
#include "shell/gtk/gtk_internal.h"

namespace velto::shell::gtk {

namespace {

// How long a clicked download link waits for its navigation.
constexpr gint64 DOWNLOAD_LINK_MICROSECONDS = 2 * G_USEC_PER_SEC;
constexpr size_t DOWNLOAD_LINKS_KEPT = 16;

// In every frame, in its own world: the address of each clicked link that the engine will
// download. The listener is the window's first, in the capture phase, so it sees every click.
constexpr std::string_view DOWNLOAD_LINK_MARK = "@DOWNLOAD_LINK_FUNCTION@";
constexpr std::string_view DOWNLOAD_LINK_SCRIPT = R"JS((function () {
'use strict';
var send = globalThis.@DOWNLOAD_LINK_FUNCTION@;
if (typeof send !== 'function') return;
window.addEventListener('click', function (e) {
  var path = e.composedPath ? e.composedPath() : [];
  for (var i = 0; i < path.length; i++) {
    var el = path[i];
    if (!el || el.nodeType !== 1) continue;
    var name = el.localName;
    if (name !== 'a' && name !== 'area') continue;
    if (!el.hasAttribute('download') || !el.href) return;
    var target;
    try { target = new URL(el.href); } catch (x) { return; }
    if (target.protocol === 'data:' || target.origin === location.origin) {
      send(String(el.href));
    }
    return;
  }
}, true);
})();
)JS";

std::string download_link_script() {
  std::string script(DOWNLOAD_LINK_SCRIPT);
  script.replace(script.find(DOWNLOAD_LINK_MARK), DOWNLOAD_LINK_MARK.size(),
                 DOWNLOAD_LINK_FUNCTION);
  return script;
}

// A text as a user message carries it: user message texts are UTF-8, so one that is not has its
// bad bytes replaced.
GVariant* text_variant(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return g_variant_new_string(text.c_str());
  }
  return g_variant_new_take_string(
      g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
}

// The text a user message from a page carries; none when it carries something else.
std::optional<std::string> message_text(WebKitUserMessage* message) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) return std::nullopt;
  gsize length = 0;
  const gchar* text = g_variant_get_string(parameters, &length);
  return std::string(text, length);
}

std::string js_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The bridge, in its own world of the top-level frame. It talks to the page API by DOM events on
// the document (the page API's scripts use the same names: __velto_invoke, __velto_message,
// __velto_bridge_ready, __velto_bridge_ping) and to the native side through the extension's
// BRIDGE_FUNCTION. KEY_MARK stands for the invoke key, FUNCTION_MARK for the function's name.
constexpr std::string_view KEY_MARK = "@INVOKE_KEY@";
constexpr std::string_view FUNCTION_MARK = "@BRIDGE_FUNCTION@";
constexpr std::string_view DELIVER_MARK = "@DELIVER_FUNCTION@";
constexpr std::string_view BRIDGE_SCRIPT = R"JS((function () {
'use strict';
var KEY = @INVOKE_KEY@;
var post = globalThis.@BRIDGE_FUNCTION@;
var parse = JSON.parse, stringify = JSON.stringify;
// This document's own token: replies and events carry the token of the document they are for,
// and a document takes only its own.
var words = new Uint32Array(4);
crypto.getRandomValues(words);
var DOC = Array.prototype.map.call(words, function (w) {
  return ('0000000' + w.toString(16)).slice(-8); }).join('');
// A call as the page API writes it (an object's text, its unsigned id first, no lone
// surrogate) goes on as it is, the key added as its last member: of members of one name the
// native side reads the last, so a key the page names plays no part, and a text that is no JSON
// stays none. Any other text is read and written again.
var CALL = /^\{"id":(0|[1-9][0-9]{0,15}),/;
var KEY_MEMBER = ',"key":' + stringify(KEY) + '}';
var wellFormed = String.prototype.isWellFormed;
function asSent(text) {
  var found;
  if (wellFormed && text.charCodeAt(text.length - 1) === 125 &&
      (found = CALL.exec(text)) && +found[1] <= 9007199254740991 && wellFormed.call(text)) {
    return [found[1], text.slice(0, -1) + KEY_MEMBER];
  }
  var m;
  try { m = parse(text); } catch (x) { return null; }
  if (!m || typeof m !== 'object' || Array.isArray(m)) return null;
  m.key = KEY;
  var id = m.id;
  return [typeof id === 'number' && id >= 0 && id <= 9007199254740991 && id % 1 === 0 ?
          String(id) : '', stringify(m)];
}
document.addEventListener('__velto_invoke', function (e) {
  if (typeof e.detail !== 'string') return;
  var call = asSent(e.detail);
  if (!call) return;
  // One text (see on_bridge_message): the call's id, empty when it is no unsigned integer, this
  // document's token and address, and the call.
  var frame = call[0] + '\n' + DOC + '\n' + String(document.URL) + '\n' + call[1];
  // The answer to the message carries the call's reply (an empty text when the native side
  // answers otherwise); it can only reach this document.
  if (typeof post === 'function') post(frame, function (reply) {
    if (typeof reply === 'string' && reply) deliver(reply);
  });
});
function ready() { document.dispatchEvent(new CustomEvent('__velto_bridge_ready')); }
document.addEventListener('__velto_bridge_ping', ready);
ready();
function deliver(text) {
  document.dispatchEvent(new CustomEvent('__velto_message', {detail: text}));
}
globalThis.@DELIVER_FUNCTION@ = function (text, doc) {
  if (doc === DOC) deliver(text);
};
})();
)JS";

std::string bridge_script(const std::string& invoke_key) {
  std::string script(BRIDGE_SCRIPT);
  script.replace(script.find(FUNCTION_MARK), FUNCTION_MARK.size(), BRIDGE_FUNCTION);
  script.replace(script.find(DELIVER_MARK), DELIVER_MARK.size(), DELIVER_FUNCTION);
  script.replace(script.find(KEY_MARK), KEY_MARK.size(), js_string(invoke_key));
  return script;
}

// --- the bridge -------------------------------------------------------------------------------

// A call arrives as a user message that waits for an answer: the bridge's reply goes back as that
// answer (see GtkWin::send_reply), which saves a script run in the page per reply. A message
// that the bridge will not answer that way gets an empty answer at once, so that nothing of the
// bridge's world waits for ever.
void on_bridge_message(GtkWin* win, WebKitUserMessage* message) {
  std::shared_ptr<WindowEvents> events = win->events();
  auto not_a_call = [message] { PendingReplies::answer_empty(message); };
  std::optional<std::string> text = message_text(message);
  if (!events || !text) return not_a_call();
  // The bridge script's frame: "<call id>\n<document token>\n<document address>\n<call>". The
  // id and the address are read in the private world; an address holds no line break.
  std::string_view rest(*text);
  auto field = [&rest]() -> std::optional<std::string_view> {
    const size_t end = rest.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view out = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return out;
  };
  const std::optional<std::string_view> id_text = field(), document = field(), address = field();
  if (!id_text || !document || !address) return not_a_call();
  CallingPage page;
  page.document = std::string(*document);
  if (*address != win->page_address) {
    // The address of the calls before, once parsed: a document calls again and again.
    win->page_address = std::string(*address);
    win->page_url.reset();
    if (auto url = Url::parse(*address); url.ok()) win->page_url = std::move(url.value());
  }
  if (win->page_url) {
    page.local =
        win->page_url->scheme() == LOCAL_SCHEME && win->page_url->hostname() == "localhost";
    page.url = *win->page_url;
  }
  uint64_t id = 0;
  const char* id_end = id_text->data() + id_text->size();
  const bool has_id =
      !id_text->empty() && std::from_chars(id_text->data(), id_end, id).ptr == id_end;
  std::optional<uint64_t> held;
  // Without an id the bridge does not answer; a second call with an id that waits already is
  // answered like any message to the page.
  if (has_id && win->replies.add(page.document, id, message)) {
    held = id;
  } else {
    not_a_call();
  }
  const std::optional<uint64_t> answered = events->page_message(page, std::string(rest));
  // A message the bridge could not read as a call of that id gets no reply from it: nothing
  // waits for one.
  if (held && answered != held) win->replies.refuse(page.document, *held);
}

// --- navigation and responses -----------------------------------------------------------------

void on_download_link(GtkWin* win, WebKitUserMessage* message) {
  std::optional<std::string> href = message_text(message);
  if (!href || href->empty()) return;
  if (win->download_links.size() >= DOWNLOAD_LINKS_KEPT) win->download_links.pop_front();
  win->download_links.push_back({std::move(*href), g_get_monotonic_time()});
}

// The user messages of the view's pages (see web_extension/): bridge calls and clicked download
// links.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, BRIDGE_MESSAGE) == 0) {
    on_bridge_message(win, message);
  } else if (g_strcmp0(name, DOWNLOAD_LINK_MESSAGE) == 0) {
    on_download_link(win, message);
  } else {
    return FALSE;
  }
  return TRUE;
}

// True (once) when the address is that of a download link clicked a moment ago.
bool take_download_link(GtkWin* win, const std::string& uri) {
  const gint64 now = g_get_monotonic_time();
  auto& links = win->download_links;
  links.erase(std::remove_if(links.begin(), links.end(),
                             [&](const GtkWin::DownloadLink& link) {
                               return now - link.clicked_at > DOWNLOAD_LINK_MICROSECONDS;
                             }),
              links.end());
  auto found = std::find_if(links.begin(), links.end(),
                            [&](const GtkWin::DownloadLink& link) { return link.href == uri; });
  if (found == links.end()) return false;
  links.erase(found);
  return true;
}

bool is_attachment(WebKitURIResponse* response) {
  if (!response) return false;
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  if (!headers) return false;
  const char* disposition = soup_message_headers_get_one(headers, "Content-Disposition");
  if (!disposition) return false;
  std::string d = disposition;
  size_t start = d.find_first_not_of(" \t");
  if (start == std::string::npos) return false;
  return g_ascii_strncasecmp(d.c_str() + start, "attachment", 10) == 0;
}

// Whether a server redirect may be followed to the address: only to a web address. One to the
// shell's own pages, to about:, blob:, mailto: or any other scheme that the engine asks about is
// refused before the engine acts on it, as a navigation that the policy refuses, in any frame.
// (From an https address the engine refuses such redirects itself without asking. It never asks
// about one to data: or file: either: data: fails that load; file: ends the web process before
// any signal of this side runs, which only code in the web process could prevent. The window
// recovers from that, and past its reload budget shows the stopped page.)
bool leads_to_the_web(const char* uri) {
  auto url = Url::parse(uri ? uri : "");
  return url.ok() && (url->scheme() == "https" || url->scheme() == "http");
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
      if (webkit_navigation_action_is_redirect(action) && !leads_to_the_web(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      if (uri && take_download_link(win, uri)) {
        webkit_policy_decision_download(decision);
        return TRUE;
      }
      auto url = Url::parse(uri ? uri : "");
      if (!url) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      std::shared_ptr<WindowEvents> events = win->events();
      if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        if (events) events->new_window_request(*url);
        return TRUE;
      }
      bool allow = events ? events->navigation(*url) : true;
      if (allow)
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // What the view cannot show, or what the server sends as an attachment, is saved.
      if (!webkit_response_policy_decision_is_mime_type_supported(rd) ||
          is_attachment(webkit_response_policy_decision_get_response(rd))) {
        webkit_policy_decision_download(decision);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  // One window only: a page never opens another (requests are decided in on_decide_policy).
  return nullptr;
}

// --- page loads -------------------------------------------------------------------------------

void report_load(GtkWin* win, WebKitWebView* view, PageLoadEvent event) {
  const char* uri = webkit_web_view_get_uri(view);
  auto url = Url::parse(uri ? uri : "");
  if (event == PageLoadEvent::Started) {
    win->top_url.reset();
    if (url) win->top_url = *url;
  }
  std::shared_ptr<WindowEvents> events = win->events();
  if (!events || !url) return;
  events->page_load(*url, event);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      win->load_failed = false;
      break;
    case WEBKIT_LOAD_COMMITTED:
      // The calls of the previous document will be answered to nobody.
      win->replies.drop_all();
      report_load(win, view, PageLoadEvent::Started);
      break;
    case WEBKIT_LOAD_FINISHED:
      // A load that failed (no connection, cancelled, turned into a download) has not loaded a
      // page: the previous document, if any, stays.
      if (!win->load_failed) report_load(win, view, PageLoadEvent::Finished);
      win->load_failed = false;
      break;
    default:
      break;
  }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent at, gchar*, GError* error, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  win->load_failed = true;
  // A load that fails after its page was committed leaves that page empty (a server redirect to
  // a local address does this). One that was only cancelled, by a newer navigation or by a
  // download, leaves nothing behind.
  const bool cancelled =
      error && (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                g_error_matches(error, WEBKIT_POLICY_ERROR,
                                WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE));
  std::shared_ptr<WindowEvents> events = win->events();
  if (at == WEBKIT_LOAD_COMMITTED && !cancelled && events) {
    events->page_gone(PageGone::LoadFailed, error ? error->message : "");
  }
  return TRUE;  // no engine error page: the application shows its own offline page
}

// --- the content process ---------------------------------------------------------------------

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  win->load_failed = false;
  // The page's waiting calls went with it.
  win->replies.drop_all();
  std::shared_ptr<WindowEvents> events = win->events();
  if (!events) return;
  PageGone gone = PageGone::Crashed;
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      gone = PageGone::Crashed;
      break;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      gone = PageGone::OutOfMemory;
      break;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      gone = PageGone::Terminated;
      break;
  }
  events->page_gone(gone, "");
}

// --- media capture ----------------------------------------------------------------------------

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
  std::shared_ptr<WindowEvents> events = win->events();
  if (!events) return FALSE;
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  std::vector<MediaKind> kinds;
  if (webkit_user_media_permission_is_for_display_device(media)) {
    kinds.push_back(MediaKind::Other);
  } else {
    if (webkit_user_media_permission_is_for_audio_device(media))
      kinds.push_back(MediaKind::Microphone);
    if (webkit_user_media_permission_is_for_video_device(media)) kinds.push_back(MediaKind::Camera);
    if (kinds.empty()) kinds.push_back(MediaKind::Other);
  }
  if (kinds.size() == 1 && kinds[0] == MediaKind::Other) {
    switch (events->media_permission(win->top_url, MediaKind::Other)) {
      case PermissionDecision::Allow:
        webkit_permission_request_allow(request);
        return TRUE;
      case PermissionDecision::Deny:
        webkit_permission_request_deny(request);
        return TRUE;
      case PermissionDecision::Default:
        return FALSE;
    }
  }
  // One request for several devices: every device must be allowed.
  bool all_allowed = true;
  for (MediaKind kind : kinds) {
    if (events->media_permission(win->top_url, kind) != PermissionDecision::Allow)
      all_allowed = false;
  }
  if (all_allowed)
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

// --- downloads --------------------------------------------------------------------------------

// The folder the engine writes a download into, and the name it writes there.
constexpr const char* DOWNLOAD_FOLDER_PREFIX = ".velto-download-";
constexpr const char* DOWNLOAD_FILE_NAME = "download";

struct DownloadState {
  GtkBackend* backend = nullptr;
  // The window's events; a download may outlive its window.
  std::weak_ptr<WindowEvents> events;
  // Reports to the window while it is there; without it a download goes on as asked.
  bool report(DownloadEvent& event) const {
    std::shared_ptr<WindowEvents> window = events.lock();
    return window ? window->download(event) : true;
  }
  std::optional<Url> url;
  std::filesystem::path destination;
  FileId reserved_file;
  std::filesystem::path folder;  // the private folder; empty once removed
  bool accepted = false;
  bool reported = false;

  void remove_folder() {
    if (folder.empty()) return;
    remove_private_folder(folder);
    folder.clear();
  }
  ~DownloadState() { remove_folder(); }
};

DownloadState* state_of(WebKitDownload* download) {
  return static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), "velto-download"));
}

void report_finished(WebKitDownload* download, bool success) {
  DownloadState* st = state_of(download);
  if (!st || !st->accepted || st->reported || !st->url) return;
  st->reported = true;
  if (success && !st->folder.empty()) {
    Status placed =
        move_into_reserved(st->folder / DOWNLOAD_FILE_NAME, st->destination, st->reserved_file);
    if (!placed) {
      print_stderr(placed.error().text());
      success = false;
    }
  }
  st->remove_folder();
  DownloadEvent event = DownloadFinished{*st->url, st->destination, success};
  st->report(event);
}

// An accepted download that cannot go on: it ends as a failure (the handler releases its name).
void give_up(WebKitDownload* download, const std::string& why) {
  print_stderr(why);
  report_finished(download, false);
  webkit_download_cancel(download);
}

void on_download_failed(WebKitDownload* download, GError*, gpointer) {
  report_finished(download, false);
}

// Whether all the response announced has arrived. The engine can report a download whose
// connection broke off as finished; a response that gave its length and brought less is a
// failure. A coded response (gzip and the like) is counted after decoding, so its announced
// length says nothing of the file.
bool arrived_whole(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (!response) return true;
  const guint64 announced = webkit_uri_response_get_content_length(response);
  if (announced == 0) return true;
  if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
    const char* coding = soup_message_headers_get_one(headers, "Content-Encoding");
    if (coding && g_ascii_strcasecmp(coding, "identity") != 0) return true;
  }
  return webkit_download_get_received_data_length(download) >= announced;
}

void on_download_finished(WebKitDownload* download, gpointer) {
  // What broke off goes with the private folder, as a failed download's part does.
  report_finished(download, arrived_whole(download));
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  DownloadState* st = state_of(download);
  // The file comes from where the response came from, after any redirect.
  if (st) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    const char* from = response ? webkit_uri_response_get_uri(response) : nullptr;
    if (auto url = Url::parse(from ? from : ""); url.ok()) st->url = std::move(url.value());
  }
  if (!st || !st->url) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // Only the last component of the suggested name, so that no name leads out of the folder; no
  // name at all leaves the folder with a trailing separator, whose last component is no name.
  std::string name = suggested ? suggested : "";
  if (size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  std::filesystem::path folder;
  if (auto dir = st->backend->download_dir(); dir.ok()) {
    folder = *dir;
  } else {
    folder = g_get_tmp_dir();
  }
  DownloadEvent event = DownloadRequested{*st->url, folder / name};
  if (!st->report(event)) {
    webkit_download_cancel(download);
    return TRUE;
  }
  const auto& requested = std::get<DownloadRequested>(event);
  st->destination = requested.destination;
  st->reserved_file = requested.reserved_file;
  st->accepted = true;
  if (!requested.reserved) {
    give_up(download, "download not saved: " + st->destination.string() + " was not made for it");
    return TRUE;
  }
  auto private_folder = make_private_folder(st->destination.parent_path(), DOWNLOAD_FOLDER_PREFIX);
  if (!private_folder) {
    give_up(download, "download not saved: " + private_folder.error().text());
    return TRUE;
  }
  st->folder = *private_folder;
  char* uri = g_filename_to_uri((st->folder / DOWNLOAD_FILE_NAME).c_str(), nullptr, nullptr);
  if (!uri) {
    give_up(download, "download not saved: " + st->folder.string() + " is not a file name");
    return TRUE;
  }
  // Nothing is at the destination in the new folder: the engine replaces nothing.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  WebKitWebView* view = webkit_download_get_web_view(download);
  GtkWin* win = GtkWin::of(view);
  if (!win) return;  // not one of our windows' downloads
  auto* st = new DownloadState;
  st->backend = backend;
  st->events = win->events();
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (auto url = Url::parse(uri ? uri : ""); url.ok()) st->url = std::move(url.value());
  g_object_set_data_full(G_OBJECT(download), "velto-download", st,
                         [](gpointer p) { delete static_cast<DownloadState*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
}

// --- the local asset scheme -------------------------------------------------------------------

void finish(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
            const char* content_type) {
  gsize size = body.size();
  GBytes* bytes = g_bytes_new(body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_local_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto url = Url::parse(uri ? uri : "");
  if (url && url->hostname() == "localhost" && backend->host()) {
    if (auto page = backend->host()->asset(url->pathname())) {
      finish(request, 200, "OK", std::move(*page), "text/html");
      return;
    }
  }
  finish(request, 404, "Not Found", "", "text/plain");
}

std::string read_certificate(const std::string& setting) {
  if (setting.rfind("-----BEGIN", 0) == 0) return setting;
  constexpr size_t CERTIFICATE_MAX_BYTES = 1024 * 1024;
  return read_regular_file(setting, CERTIFICATE_MAX_BYTES, FileLinks::Follow)
      .value_or(std::string());
}

}  // namespace

void setup_context(GtkBackend* backend, WebKitWebContext* context) {
  // The engine loads the program's extension into each web process it starts: the channels from
  // pages to their view (web_extension/). It lives beside the executable, in the program's
  // bundle, and learns the channel's revision from the view.
  std::error_code error;
  const std::optional<std::filesystem::path>& executable = executable_path();
  const std::filesystem::path extensions =
      executable ? executable->parent_path() / WEB_EXTENSION_FOLDER : std::filesystem::path();
  if (!executable || !std::filesystem::is_regular_file(extensions / WEB_EXTENSION_FILE, error)) {
    print_stderr("the page bridge's web process extension is missing (" +
                 (extensions / WEB_EXTENSION_FILE).string() +
                 "): page commands will get no answer, pages no events, and download links "
                 "only what the navigation policy allows");
  } else {
    webkit_web_context_set_web_extensions_directory(context, extensions.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        context, g_variant_new_string(CHANNEL_REVISION));
  }
  std::string scheme(LOCAL_SCHEME);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_local_request, backend,
                                         nullptr);
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), backend);

  const BackendOptions& id = backend->options();
  // One site, little navigation: the engine's moderate caches (memory cache, back-forward
  // pages) instead of a web browser's, the HTTP disk cache kept.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  // The network process starts, and looks up the start address's host, while the rest of the
  // program starts; the page load that follows finds both ready.
  if (!id.start_host.empty()) webkit_web_context_prefetch_dns(context, id.start_host.c_str());
  if (!id.test_tls_cert.empty()) {
    std::string pem = read_certificate(id.test_tls_cert);
    GError* error = nullptr;
    GTlsCertificate* cert =
        pem.empty() ? nullptr : g_tls_certificate_new_from_pem(pem.c_str(), -1, &error);
    if (!cert) {
      print_stderr("test certificate not loaded: " +
                   std::string(error ? error->message : "cannot read " + id.test_tls_cert));
      g_clear_error(&error);
      return;
    }
    for (const std::string& host : id.tls_hosts) {
      webkit_web_context_allow_tls_certificate_for_host(context, cert, host.c_str());
    }
    g_object_unref(cert);
  }
}

WebKitWebView* make_web_view(GtkWin* win, const BackendWindowSpec& spec) {
  const WindowAttributes& ws = spec.window;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto add_script = [&](const std::string& source, const char* world) {
    WebKitUserScript* script =
        world
            ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  };
  WebKitUserScript* links = webkit_user_script_new_for_world(
      download_link_script().c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, DOWNLOAD_LINK_WORLD, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, links);
  webkit_user_script_unref(links);
  // The bridge first, so that it listens before any page script can call.
  add_script(bridge_script(spec.invoke_key), BRIDGE_WORLD);
  for (const std::string& s : spec.page_api_scripts) add_script(s, nullptr);
  for (const std::string& s : ws.init_scripts) add_script(s, nullptr);

  WebKitSettings* settings = webkit_settings_new();
  if (!ws.user_agent.empty()) webkit_settings_set_user_agent(settings, ws.user_agent.c_str());
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (!win->backend->options().test_tls_cert.empty()) {
    // Test builds only: the engine's fake camera and microphone, so capture requests happen.
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  }

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                            "settings", settings, "web-context",
                                            webkit_web_context_get_default(), nullptr));
  win->content = GRef<WebKitUserContentManager>::adopt(content);  // the view holds one more
  g_object_unref(settings);

  if (ws.webview_background) {
    GdkRGBA c = to_gdk(*ws.webview_background);
    webkit_web_view_set_background_color(view, &c);
  }

  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), win);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), win);
  g_signal_connect(view, "create", G_CALLBACK(on_create), win);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), win);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), win);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), win);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), win);
  return view;
}

bool PendingReplies::add(const std::string& document, uint64_t id, WebKitUserMessage* message) {
  if (!message || entries_.count({document, id})) return false;
  entries_[{document, id}] = GRef<WebKitUserMessage>::share(message);
  return true;
}

void PendingReplies::send_answer(WebKitUserMessage* message, const std::string& text) {
  webkit_user_message_send_reply(message,
                                 webkit_user_message_new(BRIDGE_MESSAGE, text_variant(text)));
}

void PendingReplies::answer_empty(WebKitUserMessage* message) {
  send_answer(message, std::string());
}

bool PendingReplies::answer(const std::string& document, uint64_t id, const std::string& text) {
  auto it = entries_.find({document, id});
  if (it == entries_.end()) return false;
  GRef<WebKitUserMessage> message = std::move(it->second);
  entries_.erase(it);
  send_answer(message.get(), text);
  return true;
}

bool PendingReplies::refuse(const std::string& document, uint64_t id) {
  return answer(document, id, std::string());
}

void PendingReplies::drop_all() {
  std::map<std::pair<std::string, uint64_t>, GRef<WebKitUserMessage>> entries;
  entries.swap(entries_);
  for (const auto& [key, message] : entries) answer_empty(message.get());
}

void deliver_to_page(WebKitWebView* view, const std::string& document,
                     const std::string& json_message) {
  GVariant* texts[] = {text_variant(json_message), text_variant(document)};
  webkit_web_view_send_message_to_page(
      view, webkit_user_message_new(DELIVER_MESSAGE, g_variant_new_tuple(texts, 2)), nullptr,
      nullptr, nullptr);
}

}  // namespace velto::shell::gtk
