// The preview's text: indented JSON, its colours and its counts.

export function pretty_text(data: unknown): string | null {
  if (data === null || data === undefined || data === false || data === 0 || data === "") return null;
  return JSON.stringify(data, null, 2);
}

export const line_count = (pretty: string | null) => (pretty === null ? 0 : pretty.split("\n").length);

export function record_count(data: unknown): number {
  if (data === null || data === undefined) return 0;
  if (Array.isArray(data)) return data.length;
  if (typeof data === "object") {
    const firstList = Object.values(data as Record<string, unknown>).find(Array.isArray);
    return firstList ? firstList.length : 1;
  }
  return 1;
}

const TOKEN =
  /("(\\u[a-zA-Z0-9]{4}|\\[^u]|[^\\"])*"(\s*:)?|\b(true|false|null)\b|-?\d+(?:\.\d*)?(?:[eE][+-]?\d+)?)/g;

function token_class(token: string): string {
  if (token.startsWith('"')) {
    return token.trimEnd().endsWith(":") ? "json-key" : "json-string";
  }
  if (token === "true" || token === "false") return "json-boolean";
  if (token === "null") return "json-null";
  return "json-number";
}

export function highlight_json(pretty: string): string {
  const escaped = pretty.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
  return escaped.replace(TOKEN, (token) => `<span class="${token_class(token)}">${token}</span>`);
}
