// The program's extension in the engine's web processes: the web process end of the channels from
// a page to its view. The engine loads it into every web process of the program (see
// setup_context). In the private bridge world of a top-level frame, and only there, it defines
// BRIDGE_FUNCTION(text, callback): the text goes to the window's view as a user message, and the
// callback gets the view's answer, a text, once it comes. The bridge script of that world takes
// the function before any other script of the world runs; page scripts and embedded frames live
// in other worlds and never see it. In the private world of the download-link script, in every
// frame, it defines DOWNLOAD_LINK_FUNCTION(address), which sends the address with no answer. The
// other way, it hands the view's messages for the page (events, late replies) to the bridge
// script's DELIVER_FUNCTION.
//
// Nothing here reads or judges what is sent: the window's view does (gtk_webview.cpp).
#include <webkit2/webkit-web-extension.h>

#include "shell/gtk/bridge_channel.h"

namespace {

using namespace velto::shell::gtk;

WebKitWebExtension* the_extension = nullptr;
// Where a page keeps the bridge world's context of its current top-level document.
constexpr const char* CONTEXT_KEY = "velto-bridge-context";

// A text the engine can carry, made of `text` (taken; none is the empty text): user message
// texts are UTF-8.
GVariant* text_variant(char* text) {
  if (!text) return g_variant_new_string("");
  if (g_utf8_validate(text, -1, nullptr)) return g_variant_new_take_string(text);
  gchar* valid = g_utf8_make_valid(text, -1);
  g_free(text);
  return g_variant_new_take_string(valid);
}

void on_answer(GObject* page, GAsyncResult* result, gpointer data) {
  auto* callback = static_cast<JSCValue*>(data);
  // An error (the view has gone, or did not take the message) leaves the call unanswered.
  if (WebKitUserMessage* answer =
          webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, nullptr)) {
    GVariant* text = webkit_user_message_get_parameters(answer);
    if (text && g_variant_is_of_type(text, G_VARIANT_TYPE_STRING)) {
      if (JSCValue* r = jsc_value_function_call(callback, G_TYPE_STRING,
                                                g_variant_get_string(text, nullptr), G_TYPE_NONE)) {
        g_object_unref(r);
      }
    }
    g_object_unref(answer);
  }
  g_object_unref(callback);
}

// The page of a function that `define` made: looked up at each call, so a function that outlives
// its page finds none.
WebKitWebPage* page_of(gpointer page_id) {
  return webkit_web_extension_get_page(the_extension, *static_cast<guint64*>(page_id));
}

// BRIDGE_FUNCTION(text, callback), for the page whose id `page_id` holds.
void post(JSCValue* text, JSCValue* callback, gpointer page_id) {
  WebKitWebPage* page = page_of(page_id);
  if (!page || !jsc_value_is_string(text) || !jsc_value_is_function(callback)) return;
  WebKitUserMessage* message =
      webkit_user_message_new(BRIDGE_MESSAGE, text_variant(jsc_value_to_string(text)));
  webkit_web_page_send_message_to_view(page, message, nullptr, on_answer, g_object_ref(callback));
}

// DOWNLOAD_LINK_FUNCTION(address): the address of a clicked download link goes to the view; no
// answer comes.
void post_download_link(JSCValue* address, gpointer page_id) {
  WebKitWebPage* page = page_of(page_id);
  if (!page || !jsc_value_is_string(address)) return;
  webkit_web_page_send_message_to_view(
      page,
      webkit_user_message_new(DOWNLOAD_LINK_MESSAGE, text_variant(jsc_value_to_string(address))),
      nullptr, nullptr, nullptr);
}

// Defines `name` in the world's global object of the frame: `callback`, which takes `arguments`
// values, for the frame's page.
void define(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, const char* name,
            GCallback callback, guint arguments) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* page_id = g_new(guint64, 1);
  *page_id = webkit_web_page_get_id(page);
  JSCValue* function = arguments == 2
                           ? jsc_value_new_function(context, name, callback, page_id, g_free,
                                                    G_TYPE_NONE, 2, JSC_TYPE_VALUE, JSC_TYPE_VALUE)
                           : jsc_value_new_function(context, name, callback, page_id, g_free,
                                                    G_TYPE_NONE, 1, JSC_TYPE_VALUE);
  jsc_context_set_value(context, name, function);
  g_object_unref(function);
  g_object_unref(context);
}

void on_bridge_world_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                             gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  define(world, page, frame, BRIDGE_FUNCTION, G_CALLBACK(post), 2);
  // The world of the page's current top-level document, for the messages to it.
  g_object_set_data_full(G_OBJECT(page), CONTEXT_KEY,
                         webkit_frame_get_js_context_for_script_world(frame, world),
                         g_object_unref);
}

void on_download_link_world_cleared(WebKitScriptWorld* world, WebKitWebPage* page,
                                    WebKitFrame* frame, gpointer) {
  define(world, page, frame, DOWNLOAD_LINK_FUNCTION, G_CALLBACK(post_download_link), 1);
}

// A message for the page: DELIVER_FUNCTION of the top-level frame's bridge world takes it with
// the token of the document it is for, and drops it when that is not its own document.
gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), DELIVER_MESSAGE) != 0) return FALSE;
  GVariant* texts = webkit_user_message_get_parameters(message);
  if (!texts || !g_variant_is_of_type(texts, G_VARIANT_TYPE("(ss)"))) return TRUE;
  const gchar* text = nullptr;
  const gchar* document = nullptr;
  g_variant_get(texts, "(&s&s)", &text, &document);
  auto* context = static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), CONTEXT_KEY));
  if (!context) return TRUE;
  JSCValue* deliver = jsc_context_get_value(context, DELIVER_FUNCTION);
  if (jsc_value_is_function(deliver)) {
    if (JSCValue* r = jsc_value_function_call(deliver, G_TYPE_STRING, text, G_TYPE_STRING, document,
                                              G_TYPE_NONE)) {
      g_object_unref(r);
    }
  }
  g_object_unref(deliver);
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* user_data) {
  auto* revision = const_cast<GVariant*>(user_data);
  if (!revision || !g_variant_is_of_type(revision, G_VARIANT_TYPE_STRING) ||
      g_strcmp0(g_variant_get_string(revision, nullptr), CHANNEL_REVISION) != 0) {
    g_printerr(
        "the page bridge's web process extension does not match the running program "
        "(restart it to take an update): page commands will get no answer\n");
    return;
  }
  the_extension = extension;
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  // The worlds the view's scripts run in: a world is known by its name in both processes. They
  // are kept for the life of the process.
  g_signal_connect(webkit_script_world_new_with_name(BRIDGE_WORLD), "window-object-cleared",
                   G_CALLBACK(on_bridge_world_cleared), nullptr);
  g_signal_connect(webkit_script_world_new_with_name(DOWNLOAD_LINK_WORLD), "window-object-cleared",
                   G_CALLBACK(on_download_link_world_cleared), nullptr);
}
