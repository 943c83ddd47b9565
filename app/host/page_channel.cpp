// The channel from the pages: one script message handler whose messages are JSON text
// {"cmd": name, "args": {...}}, answered with JSON text or rejected with an error text. JSON
// text both ways keeps the key order of the data (objects crossing as script values lose it).
//
// No script value is ever built here. WebKit reads a reply value through its own shared script
// context, which it replaces after 10 s without messages; a value built for a late answer (a
// dialog left open, a long conversion) in the context its message came in belongs to a context
// WebKit has let go, and reading it there corrupts WebKit's heap. An error message is plain
// text, so every answer travels as one, tagged, and the page's end of the channel unpacks it.
#include "app/host/answer_once.hpp"
#include "app/host/shell.hpp"
#include "app/settings.hpp"
#include "convert/access_bridge.hpp"

namespace parlevo {

namespace {

constexpr char HANDLER_NAME[] = "parlevo";
constexpr std::string_view PAGE_ORIGIN = "app://localhost/";

// Runs in every embedded page before its own scripts: the page-side end of the channel,
// event delivery, drag regions (elements marked data-drag-region move the window) and no
// navigation by files dropped on the page.
constexpr std::string_view CHANNEL_SCRIPT = R"JS((() => {
  if (window.__parlevoHost) return;
  const channel = window.webkit.messageHandlers.parlevo;
  const listeners = new Map();
  const unpack = (error) => {
    const text = error && typeof error.message === "string" ? error.message : "";
    if (text.startsWith("value:")) return JSON.parse(text.slice(6));
    throw text.startsWith("error:") ? new Error(text.slice(6)) : error;
  };
  const unanswered = () => { throw new Error("UNANSWERED"); };
  const invoke = (cmd, args = {}) =>
    channel.postMessage(JSON.stringify({ cmd, args })).then(unanswered, unpack);
  const listen = (event, handler) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    const entry = (payload) => handler(payload);
    listeners.get(event).add(entry);
    return () => { listeners.get(event).delete(entry); };
  };
  const emit = (event, text) => {
    const payload = JSON.parse(text);
    for (const handler of [...(listeners.get(event) || [])]) {
      try { handler(payload); } catch (error) { console.error(error); }
    }
  };
  const controls = "button, a, input, select, textarea, label, [contenteditable], [data-no-drag]";
  document.addEventListener("mousedown", (event) => {
    const target = event.target;
    if (event.button !== 0 || !(target instanceof Element)) return;
    if (target.closest(controls) || !target.closest("[data-drag-region]")) return;
    invoke("host.window_start_dragging").catch(() => {});
  });
  for (const type of ["dragover", "drop"]) window.addEventListener(type, (event) => event.preventDefault());
  // Once the loaded page has been drawn in a shown window, the picture under it can go. WebKit
  // starts a frame only when the window has shown the one before, so a few frames on, the
  // first is on screen whatever the machine's load.
  const afterFrames = (count, then) =>
    requestAnimationFrame(() => (count > 1 ? afterFrames(count - 1, then) : then()));
  const drawn = () => {
    if (document.visibilityState !== "visible" || document.readyState !== "complete") return;
    afterFrames(5, () => invoke("host.page_drawn").catch(() => {}));
  };
  document.addEventListener("visibilitychange", drawn);
  window.addEventListener("load", drawn);
  Object.defineProperty(window, "__parlevoHost", {
    value: Object.freeze({ invoke, listen, settings: Object.freeze(SETTINGS), __emit: emit }),
  });
})();)JS";

std::string settings_json() {
  std::string out = "{";
  auto add = [&out](std::string_view key, std::string_view value) {
    if (out.size() > 1) out += ",";
    append_json_string(out, key);
    out += ":";
    append_json_string(out, value);
  };
  add("version", PRODUCT_VERSION);
  add("access_engine_download_url", access_engine_download_url);
  add("exit_page_url", exit_page_url);
  add("portal_page_url", portal_page_url);
  add("help_center_page_url", help_center_page_url);
  return out + "}";
}

std::string channel_script() {
  std::string script(CHANNEL_SCRIPT);
  script.replace(script.find("SETTINGS"), 8, settings_json());
  std::string unanswered;
  append_json_string(unanswered, UNANSWERED_TEXT);
  script.replace(script.find("\"UNANSWERED\""), 12, unanswered);
  return script;
}

constexpr std::string_view VALUE_TAG = "value:";
constexpr std::string_view ERROR_TAG = "error:";

void send_answer(WebKitScriptMessageReply* reply, const CommandAnswer& answer) {
  std::string text(answer ? VALUE_TAG : ERROR_TAG);
  text += answer ? *answer : answer.error();
  webkit_script_message_reply_return_error_message(reply, text.c_str());
}

// answer_once calls the inner function exactly once, also when every copy is dropped uncalled,
// so the reply is answered and released exactly once, and on the main thread: a reply released
// unanswered makes WebKit build a script value for it on the releasing thread.
Responder responder_for(WebKitScriptMessageReply* reply) {
  webkit_script_message_reply_ref(reply);
  return answer_once([reply](CommandAnswer answer) {
    run_on_main_thread([reply, answer = std::move(answer)] {
      send_answer(reply, answer);
      webkit_script_message_reply_unref(reply);
    });
  });
}

struct Call {
  std::string name;
  JsonDocument args;
};

std::expected<Call, std::string> read_call(JSCValue* message) {
  if (!jsc_value_is_string(message)) return std::unexpected(std::string("A call must be JSON text"));
  g_autofree char* text = jsc_value_to_string(message);
  auto document = parse_json_document(text);
  if (!document) return std::unexpected("A call must be JSON text: " + document.error());
  Call call{"", JsonDocument{document->storage, Value::null()}};
  if (document->root.is_object()) {
    for (const Value& member : document->root.members()) {
      std::string_view key = document->keys().text(member.key());
      if (key == "cmd" && member.is_string()) call.name = member.as_string();
      if (key == "args") call.args.root = member;
    }
  }
  if (call.name.empty() || !call.args.root.is_object())
    return std::unexpected(std::string("A call needs a command name and an object of arguments"));
  return call;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  const char* uri = window->view ? webkit_web_view_get_uri(window->view) : nullptr;
  if (!uri || !std::string_view(uri).starts_with(PAGE_ORIGIN)) {
    send_answer(reply, std::unexpected(std::string("Only the application's own pages may call it")));
    return TRUE;
  }
  auto call = read_call(message);
  if (!call) {
    send_answer(reply, std::unexpected(std::move(call.error())));
    return TRUE;
  }
  Responder respond = responder_for(reply);
  bool taken = call->name.starts_with("host.")
                   ? run_host_service(*window, call->name, call->args, respond)
                   : dispatch_command(call->name, call->args, respond, window->shell->commands);
  if (!taken) respond(std::unexpected(command_not_found(call->name)));
  return TRUE;
}

}  // namespace

std::string session_script(ShellWindow& window) {
  std::string parts = "{";
  for (const auto& [name, text] : window.page_state) {
    if (parts.size() > 1) parts += ",";
    append_json_string(parts, name);
    parts += ":";
    append_json_string(parts, text);
  }
  parts += "}";
  std::string script = "window.__parlevoSession = {\"restarted\":";
  script += window.restarted ? "true" : "false";
  window.restarted = false;
  return script + ",\"parts\":" + parts + "};";
}

void connect_page_channel(ShellWindow& window, WebKitUserContentManager* content) {
  const char* pages[] = {"app://localhost/*", nullptr};
  std::string script = channel_script();
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, pages, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, HANDLER_NAME, nullptr);
  std::string signal = std::string("script-message-with-reply-received::") + HANDLER_NAME;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), &window);
}

}  // namespace parlevo
