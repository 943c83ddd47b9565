import { describe, expect, it } from "vitest";
import { highlight_json, line_count, pretty_text, record_count } from "../src/lib/jsonView";

describe("highlight_json", () => {
  it("escapes mark-up before colouring", () => {
    expect(highlight_json('"<b>&"')).toBe('<span class="json-string">"&lt;b&gt;&amp;"</span>');
  });

  it("tells keys from values", () => {
    const markup = highlight_json(pretty_text({ name: "Ana", "a \\\"q\\\"": "x" })!);
    expect(markup).toContain('<span class="json-key">"name":</span> <span class="json-string">"Ana"</span>');
    expect(markup).toContain('<span class="json-key">"a \\\\\\"q\\\\\\"":</span>');
  });

  it.each([
    ["true", "json-boolean"],
    ["false", "json-boolean"],
    ["null", "json-null"],
    ["-12.5e+3", "json-number"],
    ["0", "json-number"],
  ])("%s is a %s", (token, kind) => {
    expect(highlight_json(`[${token}]`)).toBe(`[<span class="${kind}">${token}</span>]`);
  });

  it("leaves words inside strings alone", () => {
    expect(highlight_json('"true 12 null"')).toBe('<span class="json-string">"true 12 null"</span>');
  });

  it("keeps a unicode escape inside its string", () => {
    expect(highlight_json('"\\u00e9x"')).toBe('<span class="json-string">"\\u00e9x"</span>');
  });
});

describe("preview counts", () => {
  it.each([
    ["a list of 120 objects", Array.from({ length: 120 }, (_, i) => ({ i })), 120],
    ["an object's first list member", { meta: { a: 1 }, messages: Array(57).fill(1), more: [1, 2] }, 57],
    ["an object without lists", { a: 1 }, 1],
    ["a number", 5, 1],
    ["nothing parsed", null, 0],
    ["three JSON Lines values", [{}, {}, {}], 3],
  ])("%s", (_, data, records) => expect(record_count(data)).toBe(records));

  it("counts the lines of the indented text", () => {
    expect(pretty_text({ a: [1, 2] })).toBe('{\n  "a": [\n    1,\n    2\n  ]\n}');
    expect(line_count(pretty_text({ a: [1, 2] }))).toBe(6);
  });

  it.each([null, false, 0, ""])("has no text for %j", (data) => {
    expect(pretty_text(data)).toBeNull();
    expect(line_count(pretty_text(data))).toBe(0);
  });
});
