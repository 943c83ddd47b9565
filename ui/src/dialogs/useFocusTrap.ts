import { useEffect, useRef, useState } from "react";

const TABBABLE = "a[href], button, input, select, textarea, [tabindex]";

function tabbables(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(TABBABLE)].filter(
    (element) => element.tabIndex >= 0 && !element.matches(":disabled") && !element.closest("[inert]"),
  );
}

// Tab and Shift+Tab cycle through the box's own controls, wrapping at either end.
function keepTabInside(box: HTMLElement, event: KeyboardEvent) {
  if (event.key !== "Tab") return;
  const items = tabbables(box);
  const current = document.activeElement;
  const inside = current instanceof Node && box.contains(current);
  const edge = event.shiftKey ? items[0] : items[items.length - 1];
  if (items.length === 0 || !inside || current === edge || current === box) {
    event.preventDefault();
    (event.shiftKey ? items[items.length - 1] : items[0])?.focus();
  }
}

// While the dialog is mounted the keyboard stays in it; focus goes back to where it was on close.
export function useFocusTrap<T extends HTMLElement>() {
  const ref = useRef<T>(null);
  const [opener] = useState(() => document.activeElement);
  useEffect(() => {
    const box = ref.current;
    if (!box) return;
    box.focus();
    const onKey = (event: KeyboardEvent) => keepTabInside(box, event);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("keydown", onKey);
      if (opener instanceof HTMLElement) opener.focus();
    };
  }, [opener]);
  return ref;
}
