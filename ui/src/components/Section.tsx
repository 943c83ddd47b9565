import type { HTMLAttributes, ReactNode } from "react";

// A view's section heading: bold gray text behind a blue bar.
export function SectionHeading({ children, size = 13, muted = false }: { children: ReactNode; size?: 12 | 13; muted?: boolean }) {
  const tone = muted ? "text-gray-400" : "text-gray-600 dark:text-gray-300";
  return (
    <h2
      className={`mb-1 border-l-4 border-blue-600 px-2 py-0.5 font-bold ${tone} ${size === 12 ? "text-[12px]" : "text-[13px]"}`}
    >
      {children}
    </h2>
  );
}

export function Panel({ children, className = "", ...rest }: HTMLAttributes<HTMLDivElement>) {
  return (
    <div {...rest} className={`rounded border border-gray-400 bg-white shadow-sm dark:border-gray-700 dark:bg-gray-900 ${className}`}>
      {children}
    </div>
  );
}
