#include <cstdint>
#include <limits>

#include "writers/data/parquet/parquet_file.hpp"
#include "writers/data/parquet/thrift_compact.hpp"

namespace parlevo::parquet {

namespace {

constexpr std::int32_t PAGE_DATA = 0;
constexpr std::int32_t ENCODING_PLAIN = 0, ENCODING_RLE = 3;

void append_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void append_uleb128(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// Definition levels of bit width 1 in the RLE/bit-packing hybrid behind their length: one run
// when every value is present (or none is), else groups of 8 levels packed a bit each.
void append_definition_levels(std::string& out, std::span<const std::optional<std::string_view>> values) {
  std::size_t present = 0;
  for (const auto& value : values) present += value.has_value();
  std::string levels;
  if (present == values.size() || present == 0) {
    append_uleb128(levels, values.size() << 1);
    levels.push_back(present ? '\1' : '\0');
  } else {
    std::size_t groups = (values.size() + 7) / 8;
    append_uleb128(levels, (groups << 1) | 1);
    std::size_t at = levels.size();
    levels.append(groups, '\0');
    for (std::size_t v = 0; v < values.size(); ++v)
      if (values[v]) levels[at + v / 8] = static_cast<char>(levels[at + v / 8] | (1 << (v % 8)));
  }
  append_u32(out, static_cast<std::uint32_t>(levels.size()));
  out.append(levels);
}

void append_page_header(std::string& out, std::size_t values, std::size_t data_bytes) {
  ThriftWriter header(out);
  header.i32(1, PAGE_DATA);
  header.i32(2, static_cast<std::int32_t>(data_bytes));  // uncompressed
  header.i32(3, static_cast<std::int32_t>(data_bytes));  // compressed: the same, no codec
  header.begin_struct(5);
  header.i32(1, static_cast<std::int32_t>(values));
  header.i32(2, ENCODING_PLAIN);
  header.i32(3, ENCODING_RLE);
  header.i32(4, ENCODING_RLE);
  header.end_struct();
  header.finish();
}

bool append_page(std::string& out, std::span<const std::optional<std::string_view>> values, std::string& data) {
  data.clear();
  append_definition_levels(data, values);
  for (const auto& value : values) {
    if (!value) continue;
    append_u32(data, static_cast<std::uint32_t>(value->size()));
    data.append(*value);
  }
  if (data.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return false;
  append_page_header(out, values.size(), data.size());
  out.append(data);
  return true;
}

}  // namespace

void ColumnStatistics::add(std::optional<std::string_view> value) {
  ++values;
  if (!value) {
    ++nulls;
    return;
  }
  text_bytes += value->size();
  if (!min || *value < *min) min.emplace(*value);
  if (!max || *value > *max) max.emplace(*value);
}

void ColumnStatistics::merge(const ColumnStatistics& other) {
  values += other.values;
  nulls += other.nulls;
  text_bytes += other.text_bytes;
  if (other.min && (!min || *other.min < *min)) min = other.min;
  if (other.max && (!max || *other.max > *max)) max = other.max;
}

bool append_data_pages(std::string& out, std::span<const std::optional<std::string_view>> values) {
  std::string data;
  std::size_t begin = 0, text = 0;
  for (std::size_t v = 0; v < values.size(); ++v) {
    if (values[v]) text += values[v]->size();
    if (text >= PAGE_TEXT_BYTES || v + 1 == values.size()) {
      if (!append_page(out, values.subspan(begin, v + 1 - begin), data)) return false;
      begin = v + 1;
      text = 0;
    }
  }
  return true;
}

}  // namespace parlevo::parquet
