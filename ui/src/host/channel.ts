// The one channel to native code. The shell injects window.__parlevoHost into its own pages
// before any script runs; calls and answers cross it as JSON text so key order survives.

export interface HostSettings {
  version: string;
  access_engine_download_url: string;
  exit_page_url: string;
  portal_page_url: string;
  help_center_page_url: string;
}

interface NativeHost {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  settings: HostSettings;
}

declare global {
  interface Window {
    __parlevoHost?: NativeHost;
  }
}

function native(): NativeHost {
  const host = window.__parlevoHost;
  if (!host) throw new Error("The desktop shell is not available");
  return host;
}

// Runs a native command. Rejects with the native error text itself (a string), unchanged.
export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return native()
    .invoke(command, args)
    .then(
      (value) => value as T,
      (error: unknown) => Promise.reject(error instanceof Error ? error.message : String(error)),
    );
}

// Calls handler with the payload of every event of that name; gives back the function that
// stops listening.
export function listen<T>(event: string, handler: (payload: T) => void): () => void {
  return native().listen(event, (payload) => handler(payload as T));
}

export function hostSettings(): HostSettings {
  return native().settings;
}
