// Pointer and drag input the frameless windows handle themselves: resizing from the edges,
// the press a title-bar drag starts from, resize events, and files dragged in from outside.
#include <optional>

#include "app/host/shell.hpp"

namespace parlevo {

namespace {

constexpr int RESIZE_BORDER = 6;            // pixels along each edge that resize the window
constexpr guint DRAG_LEAVE_DELAY_MS = 100;  // GTK sends drag-leave just before a drop

std::optional<GdkWindowEdge> edge_at(int x, int y, int width, int height) {
  bool left = x < RESIZE_BORDER, right = x >= width - RESIZE_BORDER;
  bool top = y < RESIZE_BORDER, bottom = y >= height - RESIZE_BORDER;
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

gboolean on_button_press(GtkWidget* view, GdkEventButton* event, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  window->press = {event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time};
  if (event->button != GDK_BUTTON_PRIMARY || !window->config->resizable || gtk_window_is_maximized(window->window))
    return FALSE;
  auto edge = edge_at(static_cast<int>(event->x), static_cast<int>(event->y), gtk_widget_get_allocated_width(view),
                      gtk_widget_get_allocated_height(view));
  if (!edge) return FALSE;  // the page takes the press
  gtk_window_begin_resize_drag(window->window, *edge, static_cast<gint>(event->button), window->press.x_root,
                               window->press.y_root, event->time);
  return TRUE;
}

void emit_size(ShellWindow& window) {
  int width = 0, height = 0;
  gtk_window_get_size(window.window, &width, &height);
  emit_event(window, "window-resized",
             "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) + "}");
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  emit_size(*static_cast<ShellWindow*>(data));
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) emit_size(*static_cast<ShellWindow*>(data));
  return FALSE;
}

// ---------------------------------------------------------------- files dragged in
// WebKit's own drop handling gives the page no paths, so drags of files from other
// applications are taken over here; drags inside the page stay WebKit's.

bool is_file_drag_from_outside(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context)) return false;
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next)
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list) return true;
  return false;
}

void cancel_pending_leave(ShellWindow& window) {
  if (window.leave_timer) g_source_remove(window.leave_timer);
  window.leave_timer = 0;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  if (!is_file_drag_from_outside(context)) return FALSE;
  cancel_pending_leave(*window);
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  emit_event(*window, "drag-over", "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}");
  return TRUE;
}

gboolean emit_leave(gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  window->leave_timer = 0;
  emit_event(*window, "drag-leave", "null");
  return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget* view, GdkDragContext* context, guint, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  if (!is_file_drag_from_outside(context)) return;
  cancel_pending_leave(*window);
  window->leave_timer = g_timeout_add(DRAG_LEAVE_DELAY_MS, emit_leave, window);
  g_signal_stop_emission_by_name(view, "drag-leave");
}

gboolean on_drag_drop(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  if (!is_file_drag_from_outside(context)) return FALSE;
  cancel_pending_leave(*window);
  window->dropping = true;
  gtk_drag_get_data(view, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

std::vector<std::string> dropped_paths(GtkSelectionData* selection) {
  std::vector<std::string> paths;
  g_auto(GStrv) uris = gtk_selection_data_get_uris(selection);
  for (char** uri = uris; uri && *uri; ++uri) {
    g_autofree char* path = g_filename_from_uri(*uri, nullptr, nullptr);
    if (path) paths.emplace_back(path);
  }
  return paths;
}

// Dropped files join the pages' file scope for the rest of the run.
void on_drag_data_received(GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  if (!window->dropping) return;
  window->dropping = false;
  std::vector<std::string> paths = dropped_paths(selection);
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  g_signal_stop_emission_by_name(view, "drag-data-received");
  if (paths.empty()) return emit_event(*window, "drag-cancelled", "null");
  std::string payload = "{\"paths\":[";
  for (const std::string& path : paths) {
    window->shell->context.scope.allow_file(path);
    if (payload.back() != '[') payload += ",";
    append_json_string(payload, path);
  }
  emit_event(*window, "drag-drop", payload + "]}");
}

}  // namespace

void connect_window_input(ShellWindow& window) {
  GtkWidget* view = GTK_WIDGET(window.view);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), &window);
  g_signal_connect(window.window, "configure-event", G_CALLBACK(on_configure), &window);
  g_signal_connect(window.window, "window-state-event", G_CALLBACK(on_window_state), &window);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), &window);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), &window);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), &window);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), &window);
}

}  // namespace parlevo
