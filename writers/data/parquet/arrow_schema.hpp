#pragma once
// The Arrow schema that Parquet readers restore from the footer's "ARROW:schema" entry.
#include <span>
#include <string>
#include <string_view>

#include "writers/data/parquet/parquet_file.hpp"

namespace parlevo::parquet {

// The schema as an Arrow IPC message (continuation marker, length, FlatBuffers Message holding
// a Schema with one Utf8 field per column, padding to 8 bytes), in standard Base64.
std::string arrow_schema_base64(std::span<const ParquetField> fields);
std::string base64_encode(std::string_view bytes);

}  // namespace parlevo::parquet
