// The formats the user can choose, in the grid's order, and their file extensions.
export type FormatGlyph = "lines" | "code" | "database";

export interface FormatEntry {
  id: string;
  image?: { src: string; alt: string; onWhite?: boolean };
  glyph?: FormatGlyph;
  color: string;
  category: string;
  info: string;
}

const image = (src: string, alt: string) => ({ src, alt });

export const output_formats: FormatEntry[] = [
  { id: "PDF", image: image("/pdf.svg", "PDF"), color: "#f43f5e", category: "DOCUMENT", info: "High-fidelity document optimized for printing and official records." },
  { id: "DOCX", image: image("/doc.svg", "DOC"), color: "#1d4ed8", category: "DOCUMENT", info: "Modern Word format with native styling and formatting support." },
  { id: "DOC", image: image("/doc.svg", "DOC"), color: "#2563eb", category: "LEGACY", info: "Classic Microsoft Word document for legacy software compatibility." },
  { id: "RTF", image: image("/rtf.svg", "RTF"), color: "#6366f1", category: "DOCUMENT", info: "Rich Text Format: Cross-platform document with standard styles." },
  { id: "OTT", image: image("/ott.svg", "OTT"), color: "#2563eb", category: "DOCUMENT", info: "OpenDocument Text Template for standardized professional layouts." },
  { id: "XPS", image: image("/xps.svg", "XPS"), color: "#f43f5e", category: "PRINTING", info: "Microsoft's fixed-layout archival format (PDF alternative)." },
  { id: "TXT", glyph: "lines", color: "#64748b", category: "DOCUMENT", info: "Simple plain text export, universally readable on any device." },
  { id: "MARKDOWN", glyph: "lines", color: "#0891b2", category: "DATA CODE", info: "Technical documentation format with support for lists and headers." },
  { id: "XLSX", image: image("/xls.svg", "XLS"), color: "#10b981", category: "SPREADSHEET", info: "Advanced Excel workbook with native cell types and data integrity." },
  { id: "XLS", image: image("/xls.svg", "XLS"), color: "#059669", category: "LEGACY", info: "Legacy Excel format compatible with Office 97-2003 systems." },
  { id: "CSV", image: image("/csv.svg", "CSV"), color: "#10b981", category: "SPREADSHEET", info: "Universal data format for spreadsheet and analytics software." },
  { id: "JSONL", image: image("/json.svg", "JSONL"), color: "#ca8a04", category: "DATA CODE", info: "Newline-delimited JSON: Best for streaming large message logs." },
  { id: "BSON", image: image("/bson.svg", "BSON"), color: "#4f46e5", category: "BINARY", info: "Binary JSON serialization: Compact storage used by MongoDB." },
  { id: "XML", glyph: "code", color: "#f59e0b", category: "DATA CODE", info: "Extensible Markup Language: Standard for hierarchical data exchange." },
  { id: "YAML", glyph: "code", color: "#f97316", category: "DATA CODE", info: "Human-readable configuration format, clean and easy to read." },
  { id: "HTML", image: image("/html.svg", "HTML"), color: "#ea580c", category: "DATA CODE", info: "Responsive web page with a modern chat-bubble interface." },
  { id: "SVG", glyph: "code", color: "#ea580c", category: "DATA CODE", info: "Scalable Vector Graphics: Export chat as a vector image." },
  { id: "SQL Script", glyph: "database", color: "#3b82f6", category: "DATABASE", info: "SQL script to populate a relational database table." },
  { id: "SQLite", image: image("/sqlite.svg", "SQLITE"), color: "#6366f1", category: "DATABASE", info: "Self-contained SQL database file for advanced querying." },
  { id: "DB", glyph: "database", color: "#2563eb", category: "DATABASE", info: "Generic database storage format for relational data systems." },
  { id: "DBF", glyph: "database", color: "#1d4ed8", category: "LEGACY", info: "Classic dBase III binary format compatible with vintage software." },
  { id: "ACCDB", image: image("/accdb.svg", "ACCESS DB"), color: "#4338ca", category: "DATABASE", info: "Microsoft Access Database format for enterprise data management." },
  { id: "MDB", image: image("/mdb.svg", "MDB"), color: "#3730a3", category: "LEGACY", info: "Legacy Microsoft Access format for older office software." },
  { id: "PARQUET", image: image("/parquet.svg", "PARQUET"), color: "#8b5cf6", category: "BIG DATA", info: "Columnar format for high-speed forensic data analytics." },
  { id: "EPUB", image: image("/epub.svg", "EPUB"), color: "#8b5cf6", category: "DOCUMENT", info: "e-book format optimized for Kindle and iBooks." },
  { id: "PCL", glyph: "lines", color: "#4b5563", category: "PRINTING", info: "HP Printer Command Language for direct industrial printing." },
  { id: "LATEX", image: { src: "/latex.svg", alt: "LATEX", onWhite: true }, color: "#059669", category: "ACADEMIC", info: "Academic document format with professional layouts." },
  { id: "AVRO", image: image("/avro.svg", "AVRO"), color: "#dc2626", category: "BIG DATA", info: "Binary serialization with schema for archival storage." },
  { id: "MSGPACK", glyph: "database", color: "#7c3aed", category: "BINARY", info: "Ultra-fast binary JSON serialization for compact interchange." },
  { id: "PROTOBUF", image: image("/protobuf.svg", "PROTOBUF"), color: "#0d9488", category: "BINARY", info: "Google's length-delimited wire format for data systems." },
  { id: "CBOR", glyph: "database", color: "#ea580c", category: "BINARY", info: "Concise Binary Object Representation (IETF standard)." },
  { id: "TOML", image: image("/toml.svg", "TOML"), color: "#d97706", category: "DATA CODE", info: "Modern configuration format, readable and structured." },
  { id: "ODS", image: image("/ods.svg", "ODS"), color: "#16a34a", category: "SPREADSHEET", info: "OpenDocument Spreadsheet: Standard alternative to XLSX." },
  { id: "VCARD", image: image("/vcf.svg", "VCARD"), color: "#0284c7", category: "CONTACTS", info: "Export chat participants as phone contact cards (.vcf)." },
  { id: "ICS", image: image("/calender.svg", "ICS"), color: "#9333ea", category: "CALENDAR", info: "View chat history as entries in calendar software." },
];

// The same table the engine holds; a label outside it gives "json".
const EXTENSIONS: Record<string, string> = {
  CSV: "csv", TXT: "txt", HTML: "html", MARKDOWN: "md", XML: "xml", YAML: "yaml", JSONL: "jsonl",
  "SQL Script": "sql", BSON: "bson", PDF: "pdf", DOCX: "docx", DOC: "doc", XLSX: "xlsx", XLS: "xls",
  RTF: "rtf", EPUB: "epub", SVG: "svg", SQLite: "sqlite", DB: "db", DBF: "dbf", ACCDB: "accdb",
  MDB: "mdb", PARQUET: "parquet", XPS: "xps", PCL: "pcl", OTT: "ott", AVRO: "avro", MSGPACK: "msgpack",
  TOML: "toml", VCARD: "vcf", ICS: "ics", PROTOBUF: "pb", LATEX: "tex", ODS: "ods", CBOR: "cbor",
};

export const output_extension = (format: string) => (Object.hasOwn(EXTENSIONS, format) ? EXTENSIONS[format] : "json");

// Whether the hover card of the entry at this position opens to its left: the last two of each
// row of five or the last three of each row of ten, the same rule in either layout.
export const card_opens_left = (index: number) => index % 5 >= 3 || index % 10 >= 7;
