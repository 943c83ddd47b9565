#pragma once
// Records laid out in the column union, for the tabular writers.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/fields.hpp"

namespace parlevo {

class ColumnLayout {
 public:
  explicit ColumnLayout(const RecordList& records)
      : columns_(union_columns(records)), column_of_(records.empty() ? 0 : records.keys().size(), 0) {
    for (std::size_t c = 0; c < columns_.size(); ++c) column_of_[columns_[c]] = static_cast<std::uint32_t>(c);
  }

  const std::vector<KeyId>& columns() const { return columns_; }
  // The record's value in each column, a null pointer where it lacks the column.
  void fill_row(const ChatRecord& record, std::vector<const Value*>& row) const {
    row.assign(columns_.size(), nullptr);
    for (const Value& field : record.fields()) row[column_of_[field.key()]] = &field;
  }

 private:
  std::vector<KeyId> columns_;
  std::vector<std::uint32_t> column_of_;  // by key id
};

}  // namespace parlevo
