// The bare side of bench_startup: GTK and WebKitGTK and nothing else, one window of the program's size with a
// web view showing a short dark page. Prints the moment of the page's first contentful paint (milliseconds
// since 1970, as the page's own clock gives it) and the milliseconds from its navigation start, and exits.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

constexpr char const PAGE[] = "<!doctype html><html lang=\"pt-BR\"><head><meta charset=\"UTF-8\"><title>Velkar</title></head>"
                              "<body style=\"margin:0;background:#0b0d12;color:#e6e9f0;font-family:sans-serif\">"
                              "<h1>Velkar</h1><p>Pronto para gravar</p></body></html>";

// Posts the first contentful paint's time once the page has one.
constexpr char const REPORT[] = "new PerformanceObserver((list) => {"
                                "  for (const entry of list.getEntries())"
                                "    if (entry.name === 'first-contentful-paint')"
                                "      window.webkit.messageHandlers.paint.postMessage([performance.timeOrigin + entry.startTime, entry.startTime]);"
                                "}).observe({ type: 'paint', buffered: true });";

void on_paint(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    JSCValue* at = jsc_value_object_get_property_at_index(value, 0);
    JSCValue* in_page = jsc_value_object_get_property_at_index(value, 1);
    std::printf("%.3f %.3f\n", jsc_value_to_double(at), jsc_value_to_double(in_page));
    g_object_unref(at);
    g_object_unref(in_page);
    std::fflush(stdout);
    gtk_main_quit();
}

}

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::paint", G_CALLBACK(on_paint), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "paint");
    WebKitUserScript* script = webkit_user_script_new(REPORT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 760);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), PAGE, nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
