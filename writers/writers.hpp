#pragma once
// Every output writer. Text writers append to a TextSink (the engine binds it to the output
// file); the string-returning forms collect the whole output.
#include <string>

#include "engine/records.hpp"
#include "engine/sink.hpp"

namespace parlevo {

// ---- text writers
void write_csv(const RecordList& records, TextSink& out);
std::string write_csv(const RecordList& records);

}  // namespace parlevo
