import { Database, FileCode, FileText } from "lucide-react";
import type { FormatEntry } from "../lib/formats";

const GLYPHS = { lines: FileText, code: FileCode, database: Database };

// A format's 20 px icon: its image, or a glyph in the format's colour.
export function FormatIcon({ format }: { format: FormatEntry }) {
  if (format.image) {
    const backing = format.image.onWhite ? "rounded-sm bg-white" : "";
    return <img src={format.image.src} alt={format.image.alt} className={`h-5 w-5 shrink-0 ${backing}`} draggable={false} />;
  }
  const Glyph = GLYPHS[format.glyph ?? "lines"];
  return <Glyph className="h-5 w-5 shrink-0" style={{ color: format.color }} />;
}
