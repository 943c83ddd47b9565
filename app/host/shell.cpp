#include "app/host/shell.hpp"

#include <cstdio>

#include "app/host/assets.hpp"
#include "engine/json.hpp"
#include "app/settings.hpp"

namespace parlevo {

namespace {

constexpr std::string_view PAGE_ORIGIN = "app://localhost/";

// The user's folders and the application's own XDG folders, each with everything below it.
void allow_user_folders(FileScope& scope) {
  for (GUserDirectory folder : {G_USER_DIRECTORY_DESKTOP, G_USER_DIRECTORY_DOWNLOAD, G_USER_DIRECTORY_DOCUMENTS})
    if (const char* path = g_get_user_special_dir(folder)) scope.allow_tree(path);
  scope.allow_tree(g_get_home_dir());
  std::string id(APPLICATION_ID);
  for (const char* base : {g_get_user_config_dir(), g_get_user_data_dir(), g_get_user_cache_dir(), g_get_user_state_dir()})
    scope.allow_tree(std::filesystem::path(base) / id);
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer) {
  const EmbeddedFile* file = find_embedded_file(webkit_uri_scheme_request_get_path(request));
  if (!file) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s",
                                webkit_uri_scheme_request_get_uri(request));
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(file->bytes, static_cast<gssize>(file->size), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->size));
  std::string type(mime_type_for(file->path));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Only the embedded pages are shown; links elsewhere are not followed inside the windows.
gboolean keep_to_embedded_pages(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && std::string_view(uri).starts_with(PAGE_ORIGIN) && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void forget_window(GtkWidget*, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  if (window->leave_timer) g_source_remove(window->leave_timer);
  window->leave_timer = 0;
  window->window = nullptr;
  window->view = nullptr;
  Shell& shell = *window->shell;
  for (const auto& w : shell.windows)
    if (w->window) return;
  gtk_main_quit();  // the last window is gone
}

// The view's "close" (window.close(), or a WebDriver session ending) closes its window.
void close_window_of_view(WebKitWebView*, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  if (window->window) gtk_widget_destroy(GTK_WIDGET(window->window));
}

// A page whose web process ends leaves its window empty; say so where a crash is looked for.
void report_ended_page(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                         : "was ended";
  std::string label(window->config->label);
  std::fprintf(stderr, "the web process of window %s %s\n", label.c_str(), why);
}

void make_transparent(GtkWidget* window, WebKitWebView* view) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
  gtk_widget_set_app_paintable(window, TRUE);
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
}

std::unique_ptr<ShellWindow> create_window(Shell& shell, const WindowConfig& config) {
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

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context,
                                              "user-content-manager", content, "is-controlled-by-automation",
                                              shell.context.automation, nullptr));
  g_object_unref(content);  // the view holds it
  make_transparent(widget, window->view);
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(window->view));
  connect_bridge(*window, content);
  connect_window_input(*window);
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(keep_to_embedded_pages), nullptr);
  g_signal_connect(window->view, "close", G_CALLBACK(close_window_of_view), window.get());
  g_signal_connect(window->view, "web-process-terminated", G_CALLBACK(report_ended_page), window.get());
  g_signal_connect(widget, "destroy", G_CALLBACK(forget_window), window.get());

  std::string uri = std::string(PAGE_ORIGIN) + std::string(config.page);
  webkit_web_view_load_uri(window->view, uri.c_str());
  gtk_widget_show(GTK_WIDGET(window->view));
  if (config.visible) gtk_widget_show(widget);
  else gtk_widget_realize(widget);  // the page loads and runs while the window is hidden
  return window;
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
  shell.web_context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(shell.web_context, "app", serve_page_file, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  if (shell.context.automation) {
    webkit_web_context_set_automation_allowed(shell.web_context, TRUE);
    g_signal_connect(shell.web_context, "automation-started", G_CALLBACK(start_automation), &shell);
  }
  for (const WindowConfig& config : shell.context.windows) shell.windows.push_back(create_window(shell, config));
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

void emit_event(ShellWindow& window, std::string_view event, const std::string& payload_json) {
  if (!window.view) return;
  std::string script = "window.__parlevoHost && window.__parlevoHost.__emit(";
  append_json_string(script, event);
  script += ",";
  append_json_string(script, payload_json);
  script += ")";
  webkit_web_view_evaluate_javascript(window.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace parlevo
