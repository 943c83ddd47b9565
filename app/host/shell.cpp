#include "app/host/shell.hpp"

#include <algorithm>
#include <cstdio>

#include "app/host/assets.hpp"
#include "app/host/page_restarts.hpp"
#include "app/host/preset_dialogs.hpp"
#include "app/settings.hpp"
#include "engine/json.hpp"

namespace parlevo {

namespace {

constexpr std::string_view PAGE_ORIGIN = "app://localhost/";
constexpr gint64 FIRST_FRAME_PATIENCE_US = 300'000;  // for the window manager to map a window
constexpr std::string_view SESSION_SCRIPT_PATH = "/session.js";

// The user's folders and the application's own XDG folders, each with everything below it.
void allow_user_folders(FileScope& scope) {
  for (GUserDirectory folder : {G_USER_DIRECTORY_DESKTOP, G_USER_DIRECTORY_DOWNLOAD, G_USER_DIRECTORY_DOCUMENTS})
    if (const char* path = g_get_user_special_dir(folder)) scope.allow_tree(path);
  scope.allow_tree(g_get_home_dir());
  std::string id(APPLICATION_ID);
  for (const char* base :
       {g_get_user_config_dir(), g_get_user_data_dir(), g_get_user_cache_dir(), g_get_user_state_dir()})
    scope.allow_tree(std::filesystem::path(base) / id);
}

void finish_with(WebKitURISchemeRequest* request, GInputStream* stream, gint64 size, std::string_view type) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  std::string content_type(type);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

ShellWindow* window_of_view(Shell& shell, WebKitWebView* view) {
  for (const auto& window : shell.windows)
    if (window->view == view) return window.get();
  return nullptr;
}

// Made for each load, so a page loaded again finds what its predecessor kept.
void serve_session(WebKitURISchemeRequest* request, Shell& shell) {
  ShellWindow* window = window_of_view(shell, webkit_uri_scheme_request_get_web_view(request));
  std::string script = window ? session_script(*window) : std::string();
  auto size = static_cast<gssize>(script.size());
  GInputStream* stream = g_memory_input_stream_new_from_data(g_strndup(script.data(), script.size()), size, g_free);
  finish_with(request, stream, size, "text/javascript");
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  if (path == SESSION_SCRIPT_PATH) return serve_session(request, *static_cast<Shell*>(data));
  const EmbeddedFile* file = find_embedded_file(path);
  if (!file) {
    GError* error =
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", webkit_uri_scheme_request_get_uri(request));
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(file->bytes, static_cast<gssize>(file->size), nullptr);
  finish_with(request, stream, static_cast<gint64>(file->size), mime_type_for(file->path));
}

// Only the embedded pages are shown; links elsewhere are not followed inside the windows.
gboolean keep_to_embedded_pages(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && std::string_view(uri).starts_with(PAGE_ORIGIN) && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void load_page(ShellWindow& window) {
  std::string uri = std::string(PAGE_ORIGIN) + std::string(window.config->page);
  webkit_web_view_load_uri(window.view, uri.c_str());
}

void close_when_answered(GtkDialog* dialog, gint, gpointer data) {
  gtk_widget_destroy(GTK_WIDGET(dialog));
  close_all_windows(*static_cast<Shell*>(data));
}

// A page that ends again and again cannot be used: say so and end the application.
void give_up_page(ShellWindow& window) {
  const std::string text = "The window's view stopped working again and again. TollMarch Parlevo will close.";
  std::fprintf(stderr, "%s\n", text.c_str());
  if (preset_dialogs()) return close_all_windows(*window.shell);
  GtkWidget* dialog = new_message_dialog(window.window, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, text);
  g_signal_connect(dialog, "response", G_CALLBACK(close_when_answered), window.shell);
  gtk_widget_show(dialog);
}

// Loads the page again; what it kept on this side is still here (session_script).
gboolean restart_page(gpointer data) {
  auto& window = *static_cast<ShellWindow*>(data);
  if (!window.view) return G_SOURCE_REMOVE;
  if (!may_load_page_again(window.restarts, g_get_monotonic_time())) {
    give_up_page(window);
    return G_SOURCE_REMOVE;
  }
  window.restarted = true;
  load_page(window);
  return G_SOURCE_REMOVE;
}

// A page whose web process ends leaves a frozen picture that takes no input: say so where a
// crash is looked for, and load the page again.
void on_page_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                         : "was ended";
  std::string label(window->config->label);
  std::fprintf(stderr, "the web process of window %s %s; its page is loaded again\n", label.c_str(), why);
  close_dialogs(*window);
  g_idle_add(restart_page, window);
}

// A web process busy in a long script never reads that its view has gone and would run on,
// holding its memory, after the application ended: the last window ends its own. (Not every
// window's: a WebDriver session takes a page's ended process for a crash and ends itself.)
void end_web_process(ShellWindow& window) {
  if (!window.view) return;
  g_signal_handlers_disconnect_by_func(window.view, reinterpret_cast<gpointer>(on_page_ended), &window);
  webkit_web_view_terminate_web_process(window.view);
}

void forget_window(GtkWidget*, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  Shell& shell = *window->shell;
  bool last = true;
  for (const auto& w : shell.windows)
    if (w.get() != window && w->window) last = false;
  if (last) end_web_process(*window);
  drop_stand_in(*window);
  if (window->leave_timer) g_source_remove(window->leave_timer);
  window->leave_timer = 0;
  window->window = nullptr;
  window->view = nullptr;
  if (last) gtk_main_quit();
}

// The view's "close" (window.close(), or a WebDriver session ending) closes its window.
void close_window_of_view(WebKitWebView*, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  if (window->window) gtk_widget_destroy(GTK_WIDGET(window->window));
}

// Before its children: the page is drawn over the stand-in, which shows where the page has not
// drawn yet.
gboolean paint_stand_in(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  window->drawn = true;
  if (!window->stand_in) return FALSE;
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, window->stand_in, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

void rounded_rectangle(cairo_t* cr, double width, double height, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, width - radius, radius, radius, -G_PI / 2, 0);
  cairo_arc(cr, width - radius, height - radius, radius, 0, G_PI / 2);
  cairo_arc(cr, radius, height - radius, radius, G_PI / 2, G_PI);
  cairo_arc(cr, radius, radius, radius, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
}

// The window's picture as its page shows it: covering the window, corners rounded. Null when
// the picture cannot be read.
cairo_surface_t* picture_for(const WindowConfig& config) {
  constexpr double CORNER_RADIUS = 12;
  std::string path(1, '/');
  path += config.picture;
  const EmbeddedFile* file = find_embedded_file(path);
  if (!file) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool written = gdk_pixbuf_loader_write(loader, file->bytes, file->size, nullptr);
  bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* image = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  cairo_surface_t* picture = nullptr;
  if (image) {
    picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, config.width, config.height);
    cairo_t* cr = cairo_create(picture);
    double width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
    double scale = std::max(config.width / width, config.height / height);
    rounded_rectangle(cr, config.width, config.height, CORNER_RADIUS);
    cairo_clip(cr);
    cairo_translate(cr, (config.width - width * scale) / 2, (config.height - height * scale) / 2);
    cairo_scale(cr, scale, scale);
    gdk_cairo_set_source_pixbuf(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  g_object_unref(loader);
  return picture;
}

void make_transparent(GtkWidget* window) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
  gtk_widget_set_app_paintable(window, TRUE);
}

// The window without its page; a visible one shows its picture until the page has drawn.
std::unique_ptr<ShellWindow> create_frame(Shell& shell, const WindowConfig& config) {
  auto window = std::make_unique<ShellWindow>();
  window->shell = &shell;
  window->config = &config;
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window->window = GTK_WINDOW(widget);
  std::string title(config.title);
  gtk_window_set_title(window->window, title.c_str());
  gtk_window_set_default_size(window->window, config.width, config.height);
  gtk_window_set_resizable(window->window, config.resizable);
  gtk_window_set_decorated(window->window, FALSE);
  gtk_window_set_position(window->window, GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(window->window, config.always_on_top);
  make_transparent(widget);
  g_signal_connect(widget, "destroy", G_CALLBACK(forget_window), window.get());
  g_signal_connect(widget, "draw", G_CALLBACK(paint_stand_in), window.get());
  if (!config.picture.empty())
    if (cairo_surface_t* picture = picture_for(config)) set_stand_in(*window, picture);
  return window;
}

void attach_page(Shell& shell, ShellWindow& window) {
  if (!window.window) return;  // closed already
  GtkWidget* widget = GTK_WIDGET(window.window);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  window.view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context, "user-content-manager",
                                   content, "is-controlled-by-automation", shell.context.automation, nullptr));
  g_object_unref(content);  // the view holds it
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(window.view, &clear);
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(window.view));
  connect_page_channel(window, content);
  connect_window_input(window);
  g_signal_connect(window.view, "decide-policy", G_CALLBACK(keep_to_embedded_pages), nullptr);
  g_signal_connect(window.view, "close", G_CALLBACK(close_window_of_view), &window);
  g_signal_connect(window.view, "web-process-terminated", G_CALLBACK(on_page_ended), &window);
  load_page(window);
  gtk_widget_show(GTK_WIDGET(window.view));
  if (!window.config->visible) gtk_widget_realize(widget);  // the page loads and runs while the window is hidden
}

bool visible_frames_drawn(const Shell& shell) {
  for (const auto& window : shell.windows)
    if (window->window && window->config->visible && !window->drawn) return false;
  return true;
}

// Shows the visible windows and lets them draw their pictures before WebKit starts, which
// takes a second or more: the splash is on screen at once.
void show_frames_now(Shell& shell) {
  for (const auto& window : shell.windows)
    if (window->window && window->config->visible) gtk_widget_show(GTK_WIDGET(window->window));
  gint64 until = g_get_monotonic_time() + FIRST_FRAME_PATIENCE_US;
  while (!visible_frames_drawn(shell) && g_get_monotonic_time() < until)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  gdk_display_sync(gdk_display_get_default());  // on the screen before the main loop stalls
}

// A WebDriver session drives the main window's view instead of opening a browser window.
WebKitWebView* view_for_automation(WebKitAutomationSession*, gpointer data) {
  ShellWindow* main = find_window(*static_cast<Shell*>(data), "main");
  return main ? main->view : nullptr;
}

void start_automation(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  std::string name(PRODUCT_NAME);
  webkit_application_info_set_name(info, name.c_str());
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(view_for_automation), data);
}

}  // namespace

std::expected<AppContext, std::string> build_app_context(bool automation) {
  AppContext context;
  context.windows = WINDOWS;
  context.automation = automation;
  for (const WindowConfig& window : context.windows) {
    std::string path(1, '/');
    path += window.page;
    if (!find_embedded_file(path))
      return std::unexpected("the page " + std::string(window.page) + " of window " + std::string(window.label) +
                             " is not embedded");
  }
  allow_user_folders(context.scope);
  return context;
}

void create_windows(Shell& shell) {
  for (const WindowConfig& config : shell.context.windows) shell.windows.push_back(create_frame(shell, config));
  show_frames_now(shell);
}

void attach_pages(Shell& shell) {
  shell.web_context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(shell.web_context, "app", serve_page_file, &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  if (shell.context.automation) {
    webkit_web_context_set_automation_allowed(shell.web_context, TRUE);
    g_signal_connect(shell.web_context, "automation-started", G_CALLBACK(start_automation), &shell);
  }
  for (const auto& window : shell.windows) attach_page(shell, *window);
}

ShellWindow* find_window(Shell& shell, std::string_view label) {
  for (const auto& window : shell.windows)
    if (window->config->label == label && window->window) return window.get();
  return nullptr;
}

void close_all_windows(Shell& shell) {
  for (const auto& window : shell.windows)
    if (window->window) gtk_widget_destroy(GTK_WIDGET(window->window));
}

void set_stand_in(ShellWindow& window, cairo_surface_t* picture) {
  drop_stand_in(window);
  window.stand_in = picture;
  if (window.window) gtk_widget_queue_draw(GTK_WIDGET(window.window));
}

void drop_stand_in(ShellWindow& window) {
  if (!window.stand_in) return;
  cairo_surface_destroy(window.stand_in);
  window.stand_in = nullptr;
  if (window.window) gtk_widget_queue_draw(GTK_WIDGET(window.window));
}

void emit_event(ShellWindow& window, std::string_view event, const std::string& payload_json) {
  if (!window.view) return;
  std::string script = "window.__parlevoHost && window.__parlevoHost.__emit(";
  append_json_string(script, event);
  script += ",";
  append_json_string(script, payload_json);
  script += ")";
  webkit_web_view_evaluate_javascript(window.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace parlevo
