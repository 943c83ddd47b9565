# The libraries and programs; one target per layer, no cycles.

add_library(parlevo_model STATIC
  engine/json.cpp engine/records.cpp engine/fields.cpp engine/unicode.cpp engine/sink.cpp)
target_include_directories(parlevo_model PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(parlevo_model PUBLIC ICU::uc TBB::tbb PRIVATE simdjson::simdjson)

add_library(parlevo_writers STATIC
  writers/text/csv.cpp)
target_link_libraries(parlevo_writers PUBLIC parlevo_model)

add_library(parlevo_engine STATIC
  engine/options.cpp engine/conversion.cpp engine/pipeline.cpp engine/passes.cpp engine/formats.cpp)
target_link_libraries(parlevo_engine PUBLIC parlevo_model parlevo_writers PRIVATE simdjson::simdjson)

pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_library(parlevo_commands STATIC app/commands.cpp)
target_link_libraries(parlevo_commands PUBLIC parlevo_engine PRIVATE PkgConfig::GIO)

add_library(parlevo_file_services STATIC app/host/file_scope.cpp app/host/file_services.cpp)
target_include_directories(parlevo_file_services PUBLIC ${PROJECT_SOURCE_DIR})

add_executable(parlevo-invoke tools/invoke/main.cpp)
target_link_libraries(parlevo-invoke PRIVATE parlevo_commands)

install(TARGETS parlevo-invoke RUNTIME DESTINATION bin)
