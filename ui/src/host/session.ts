// What the page keeps with the shell, in memory only, so that a view loaded again after its web
// process ended takes it up. The shell serves /session.js before the page's own script runs; it
// sets window.__parlevoSession.
import { invoke } from "./channel";

interface SessionScript {
  restarted: boolean;
  parts: Record<string, string>;
}

declare global {
  interface Window {
    __parlevoSession?: SessionScript;
  }
}

export interface KeptSession {
  // The view was loaded again because its web process ended (said to one load only).
  restarted: boolean;
  // Each part kept, parsed; absent when it was never kept or does not parse.
  parts: Record<string, unknown>;
}

export function keptSession(): KeptSession {
  const script = window.__parlevoSession;
  const parts: Record<string, unknown> = {};
  for (const [name, text] of Object.entries(script?.parts ?? {})) {
    try {
      parts[name] = JSON.parse(text);
    } catch {
      // a part that does not parse is left out
    }
  }
  return { restarted: script?.restarted === true, parts };
}

// Replaces one part of what the shell keeps.
export const keepSessionPart = async (part: string, value: unknown) =>
  invoke<null>("host.session_save", { part, text: JSON.stringify(value) });
