#pragma once
// The parts of a Parquet file that the writer assembles: data pages of one optional BYTE_ARRAY
// column, and the footer.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlevo::parquet {

// One nullable text field per column, named as the column.
struct ParquetField {
  std::string name;
  bool nullable = true;
};

inline constexpr std::string_view MAGIC = "PAR1";
// Texts of a page before it is closed (readers hold a page whole).
inline constexpr std::size_t PAGE_TEXT_BYTES = std::size_t{1} << 20;
// Longer minimum or maximum texts are left out of the statistics rather than stored whole.
inline constexpr std::size_t STATISTICS_MAX_BYTES = 4096;

// What the column chunk's metadata says about its values.
struct ColumnStatistics {
  std::uint64_t values = 0, nulls = 0, text_bytes = 0;
  std::optional<std::string> min, max;  // byte-wise, as UTF-8 compares

  void add(std::optional<std::string_view> value);
  void merge(const ColumnStatistics& other);
};

struct ColumnChunk {
  std::uint64_t offset = 0, bytes = 0;  // of its first page in the file, and of all its pages
  ColumnStatistics statistics;
};

// Appends the values as data pages (definition levels, then the texts PLAIN); false when a page
// would be too large for the format's 32-bit sizes.
[[nodiscard]] bool append_data_pages(std::string& out, std::span<const std::optional<std::string_view>> values);

// The footer: FileMetaData (one row group), its length and the closing magic.
std::string file_footer(std::span<const ParquetField> fields, std::span<const ColumnChunk> chunks, std::uint64_t rows);

}  // namespace parlevo::parquet
