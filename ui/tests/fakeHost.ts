// A stand-in for the desktop shell's page channel: each command answers from a handler table,
// and every call is recorded in order.
type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeHost {
  calls: { command: string; args: Record<string, unknown> }[];
  handlers: Record<string, Handler>;
  emit: (event: string, payload: unknown) => void;
}

export function installFakeHost(handlers: Record<string, Handler> = {}): FakeHost {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const fake: FakeHost = {
    calls: [],
    handlers: {
      "host.path_desktop": () => "/home/ana/Desktop",
      "host.path_join": (args) => (args.parts as string[]).join("/"),
      "host.dialog_message": () => null,
      "host.window_is_maximized": () => false,
      "host.fs_size": () => 100,
      "host.session_save": () => null,
      ...handlers,
    },
    emit: (event, payload) => listeners.get(event)?.forEach((listener) => listener(payload)),
  };
  window.__parlevoHost = {
    settings: {
      version: "9.8.7",
      access_engine_download_url: "https://example.test/access",
      exit_page_url: "https://example.test/exit",
      portal_page_url: "https://example.test/",
      help_center_page_url: "https://example.test/help",
    },
    invoke: async (command, args) => {
      fake.calls.push({ command, args });
      const handler = fake.handlers[command];
      if (!handler) throw new Error(`Command ${command} not found`);
      return handler(args);
    },
    listen: (event, handler) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)!.delete(handler);
    },
  };
  return fake;
}

export function removeFakeHost() {
  delete window.__parlevoHost;
  delete window.__parlevoSession;
}

// What the shell serves in /session.js: the parts the page kept, before its view was restarted.
export function keepSession(parts: Record<string, unknown>, restarted = true) {
  const texts = Object.fromEntries(Object.entries(parts).map(([name, value]) => [name, JSON.stringify(value)]));
  window.__parlevoSession = { restarted, parts: texts };
}

// The last text kept of each part, parsed.
export function keptParts(fake: FakeHost): Record<string, unknown> {
  const parts: Record<string, unknown> = {};
  for (const call of fake.calls)
    if (call.command === "host.session_save") parts[call.args.part as string] = JSON.parse(call.args.text as string);
  return parts;
}

export const commandsCalled = (fake: FakeHost) => fake.calls.map((call) => call.command);
