// The engine's page-to-view user messages, for the benchmark's floor program: a web process
// extension that gives the page's own world a function __floorPost(text, callback) which sends
// the text to the view and calls back with the view's reply.
#include <webkit2/webkit-web-extension.h>

namespace {

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* callback = static_cast<JSCValue*>(data);
  if (WebKitUserMessage* reply =
          webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr)) {
    GVariant* p = webkit_user_message_get_parameters(reply);
    const char* text =
        p && g_variant_is_of_type(p, G_VARIANT_TYPE_STRING) ? g_variant_get_string(p, nullptr) : "";
    if (JSCValue* r = jsc_value_function_call(callback, G_TYPE_STRING, text, G_TYPE_NONE))
      g_object_unref(r);
    g_object_unref(reply);
  }
  g_object_unref(callback);
}

void post(JSCValue* text, JSCValue* callback, gpointer page) {
  char* s = jsc_value_to_string(text);
  WebKitUserMessage* m = webkit_user_message_new("floor", g_variant_new_take_string(s));
  webkit_web_page_send_message_to_view(WEBKIT_WEB_PAGE(page), m, nullptr, on_reply,
                                       g_object_ref(callback));
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* fn = jsc_value_new_function(ctx, "floorPost", G_CALLBACK(post), page, nullptr,
                                        G_TYPE_NONE, 2, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  jsc_context_set_value(ctx, "__floorPost", fn);
  g_object_unref(fn);
  g_object_unref(ctx);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
