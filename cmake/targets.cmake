# The libraries and programs; one target per layer, no cycles.

add_library(parlevo_model STATIC
  engine/json.cpp engine/records.cpp engine/fields.cpp engine/unicode.cpp engine/sink.cpp engine/clock.cpp)
target_include_directories(parlevo_model PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(parlevo_model PUBLIC ICU::uc TBB::tbb PRIVATE simdjson::simdjson fmt::fmt)

add_library(parlevo_writers STATIC
  writers/xml_text.cpp
  writers/text/csv.cpp writers/text/txt.cpp writers/text/markdown.cpp writers/text/xml.cpp
  writers/text/sql_script.cpp writers/text/html.cpp writers/text/svg.cpp writers/text/doc.cpp
  writers/text/rtf.cpp writers/text/latex.cpp writers/text/pcl.cpp writers/text/vcard.cpp writers/text/ics.cpp)
target_link_libraries(parlevo_writers PUBLIC parlevo_model PRIVATE fmt::fmt)

add_library(parlevo_engine STATIC
  engine/options.cpp engine/conversion.cpp engine/pipeline.cpp engine/passes.cpp engine/formats.cpp engine/exif.cpp
  engine/masking.cpp engine/digest.cpp engine/audit.cpp)
target_link_libraries(parlevo_engine PUBLIC parlevo_model parlevo_writers
  PRIVATE simdjson::simdjson fmt::fmt PkgConfig::EXIV2 PkgConfig::LIBHEIF PkgConfig::PCRE2 OpenSSL::Crypto)

pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_library(parlevo_commands STATIC app/commands.cpp app/arguments.cpp)
target_link_libraries(parlevo_commands PUBLIC parlevo_engine PRIVATE PkgConfig::GIO)

add_library(parlevo_file_services STATIC app/host/file_scope.cpp app/host/file_services.cpp)
target_include_directories(parlevo_file_services PUBLIC ${PROJECT_SOURCE_DIR})

add_library(parlevo_answers STATIC app/host/answer_once.cpp)
target_link_libraries(parlevo_answers PUBLIC parlevo_commands PkgConfig::GIO)

add_executable(parlevo-invoke tools/invoke/main.cpp)
target_link_libraries(parlevo-invoke PRIVATE parlevo_commands)

install(TARGETS parlevo-invoke RUNTIME DESTINATION bin)

# The desktop application.
pkg_check_modules(SHELL REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
find_package(Threads REQUIRED)
include(cmake/ui.cmake)
add_executable(tollmarch-parlevo
  app/main.cpp app/app.cpp app/host/shell.cpp app/host/bridge.cpp app/host/services.cpp app/host/preset_dialogs.cpp app/host/input.cpp
  app/host/assets.cpp ${UI_EMBEDDED})
target_link_libraries(tollmarch-parlevo PRIVATE parlevo_commands parlevo_file_services parlevo_answers PkgConfig::SHELL
  Threads::Threads)

install(TARGETS tollmarch-parlevo RUNTIME DESTINATION bin)
install(FILES app/resources/com.tollmarch.parlevo.desktop DESTINATION share/applications)
install(FILES ui/public/favicon.svg DESTINATION share/icons/hicolor/scalable/apps
  RENAME com.tollmarch.parlevo.svg)
