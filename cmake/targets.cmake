# The libraries and programs: one target per layer, no cycles. Each layer's folder is reachable
# from its own include root in the build tree, and a target sees only the roots of its layer
# and of those below it, so an include that runs up a layer does not build.

set(PARLEVO_LAYER_ROOTS ${CMAKE_BINARY_DIR}/layers)

# parlevo_layer_root(<layer> <folder>...): a root that holds links to the folders.
function(parlevo_layer_root layer)
  foreach(folder IN LISTS ARGN)
    file(MAKE_DIRECTORY ${PARLEVO_LAYER_ROOTS}/${layer})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${PARLEVO_LAYER_ROOTS}/${layer}/${folder} SYMBOLIC)
  endforeach()
endfunction()

parlevo_layer_root(model engine)
parlevo_layer_root(writers writers)
parlevo_layer_root(convert convert)
parlevo_layer_root(app app)

add_library(parlevo_model STATIC
  engine/json.cpp engine/records.cpp engine/fields.cpp engine/unicode.cpp engine/files.cpp engine/sink.cpp
  engine/clock.cpp engine/options.cpp engine/pipeline.cpp engine/passes.cpp engine/exif.cpp engine/masking.cpp
  engine/workers.cpp)
target_include_directories(parlevo_model PUBLIC ${PARLEVO_LAYER_ROOTS}/model)
target_link_libraries(parlevo_model PUBLIC ICU::uc TBB::tbb
  PRIVATE simdjson::simdjson fmt::fmt PkgConfig::EXIV2 PkgConfig::LIBHEIF PkgConfig::PCRE2)

pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
add_library(parlevo_writers STATIC
  writers/xml_text.cpp writers/wrapping.cpp writers/sql_names.cpp writers/documents/icon.cpp
  writers/text/csv.cpp writers/text/txt.cpp writers/text/markdown.cpp writers/text/xml.cpp
  writers/text/sql_script.cpp writers/text/html.cpp writers/text/svg.cpp writers/text/doc.cpp
  writers/text/rtf.cpp writers/text/latex.cpp writers/text/pcl.cpp writers/text/vcard.cpp writers/text/ics.cpp)
target_include_directories(parlevo_writers PUBLIC ${PARLEVO_LAYER_ROOTS}/writers)
target_link_libraries(parlevo_writers PUBLIC parlevo_model PRIVATE fmt::fmt PkgConfig::STB)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(YAML REQUIRED IMPORTED_TARGET yaml-0.1)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
target_sources(parlevo_writers PRIVATE writers/data/sqlite.cpp writers/data/sqlite_rows.cpp writers/data/yaml.cpp writers/data/toml.cpp)
target_link_libraries(parlevo_writers PRIVATE PkgConfig::SQLITE3 PkgConfig::YAML PkgConfig::TOMLPP)
target_sources(parlevo_writers PRIVATE writers/data/dbf.cpp)
find_package(msgpack CONFIG REQUIRED)  # msgpack-cxx
pkg_check_modules(LIBCBOR REQUIRED IMPORTED_TARGET libcbor)
target_sources(parlevo_writers PRIVATE writers/data/msgpack.cpp writers/data/cbor.cpp)
target_link_libraries(parlevo_writers PRIVATE msgpackc-cxx PkgConfig::LIBCBOR)
pkg_check_modules(BSON REQUIRED IMPORTED_TARGET libbson-1.0)
target_sources(parlevo_writers PRIVATE writers/data/jsonl.cpp writers/data/protobuf.cpp writers/data/bson.cpp)
target_link_libraries(parlevo_writers PRIVATE PkgConfig::BSON)
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo pangoft2 fontconfig cairo-pdf gdk-pixbuf-2.0)
target_sources(parlevo_writers PRIVATE writers/documents/pdf.cpp writers/documents/typeset.cpp
  writers/documents/typeset_draw.cpp writers/documents/typeset_markup.cpp writers/documents/typeset_shape.cpp)
target_link_libraries(parlevo_writers PRIVATE PkgConfig::PANGOCAIRO)
pkg_check_modules(AVRO REQUIRED IMPORTED_TARGET avro-c)
pkg_check_modules(FLATBUFFERS REQUIRED IMPORTED_TARGET flatbuffers)
target_sources(parlevo_writers PRIVATE writers/data/avro.cpp
  writers/data/parquet/parquet.cpp writers/data/parquet/pages.cpp writers/data/parquet/footer.cpp
  writers/data/parquet/thrift_compact.cpp writers/data/parquet/arrow_schema.cpp)
target_link_libraries(parlevo_writers PRIVATE PkgConfig::AVRO PkgConfig::FLATBUFFERS)
target_sources(parlevo_writers PRIVATE writers/documents/xlsx.cpp)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(ISAL REQUIRED IMPORTED_TARGET libisal)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
target_sources(parlevo_writers PRIVATE writers/package.cpp writers/output.cpp)
target_link_libraries(parlevo_writers PRIVATE PkgConfig::MINIZIP PkgConfig::ISAL PkgConfig::ZLIB)
target_sources(parlevo_writers PRIVATE writers/documents/ott.cpp writers/documents/ods.cpp
  writers/documents/epub.cpp writers/documents/xps.cpp writers/documents/xps_glyphs.cpp writers/documents/xps_fonts.cpp)
# The XPS pages shape text with HarfBuzz and embed subsets of the fallback fonts it draws with.
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz harfbuzz-subset)
target_link_libraries(parlevo_writers PRIVATE PkgConfig::HARFBUZZ)
# The XPS pages carry Liberation Sans (metric-compatible with Arial, free to embed) from
# fonts-liberation, built into the program.
find_file(PARLEVO_XPS_FONT LiberationSans-Regular.ttf PATHS /usr/share/fonts/truetype/liberation REQUIRED NO_DEFAULT_PATH)
set(XPS_FONT_SOURCE ${CMAKE_BINARY_DIR}/generated/xps_font.cpp)
add_custom_command(OUTPUT ${XPS_FONT_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DIN=${PARLEVO_XPS_FONT} -DOUT=${XPS_FONT_SOURCE} -P ${PROJECT_SOURCE_DIR}/cmake/embed_font.cmake
  DEPENDS ${PARLEVO_XPS_FONT} ${PROJECT_SOURCE_DIR}/cmake/embed_font.cmake)
target_sources(parlevo_writers PRIVATE ${XPS_FONT_SOURCE})
target_sources(parlevo_writers PRIVATE writers/documents/docx.cpp)


pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_library(parlevo_convert STATIC
  convert/conversion.cpp convert/input.cpp convert/formats.cpp convert/digest.cpp convert/audit.cpp
  convert/access_bridge.cpp)
target_include_directories(parlevo_convert PUBLIC ${PARLEVO_LAYER_ROOTS}/convert)
target_link_libraries(parlevo_convert PUBLIC parlevo_writers
  PRIVATE simdjson::simdjson fmt::fmt OpenSSL::Crypto PkgConfig::GIO)

add_library(parlevo_commands STATIC app/commands.cpp app/arguments.cpp)
target_include_directories(parlevo_commands PUBLIC ${PARLEVO_LAYER_ROOTS}/app)
target_compile_definitions(parlevo_commands PUBLIC PARLEVO_VERSION="${PROJECT_VERSION}")
target_link_libraries(parlevo_commands PUBLIC parlevo_convert PRIVATE PkgConfig::GIO)

add_library(parlevo_file_services STATIC app/host/file_scope.cpp app/host/file_services.cpp)
target_include_directories(parlevo_file_services PUBLIC ${PARLEVO_LAYER_ROOTS}/app)
target_link_libraries(parlevo_file_services PUBLIC parlevo_model)

add_library(parlevo_answers STATIC app/host/answer_once.cpp)
target_link_libraries(parlevo_answers PUBLIC parlevo_commands PkgConfig::GIO)

add_library(parlevo_painting STATIC app/host/painting.cpp)
target_include_directories(parlevo_painting PUBLIC ${PARLEVO_LAYER_ROOTS}/app)

add_library(parlevo_page_restarts STATIC app/host/page_restarts.cpp)
target_include_directories(parlevo_page_restarts PUBLIC ${PARLEVO_LAYER_ROOTS}/app)

add_library(parlevo_preview STATIC app/export_preview.cpp)
target_include_directories(parlevo_preview PUBLIC ${PARLEVO_LAYER_ROOTS}/app)
target_link_libraries(parlevo_preview PUBLIC parlevo_convert)

add_executable(parlevo-invoke tools/invoke/main.cpp)
target_link_libraries(parlevo-invoke PRIVATE parlevo_commands)

install(TARGETS parlevo-invoke RUNTIME DESTINATION bin)

# The companion of the Access formats, found beside the running executable under its fixed name.
add_executable(parlevo-bridge tools/bridge/main.cpp)
set_target_properties(parlevo-bridge PROPERTIES OUTPUT_NAME TollmarchBridge.exe)
target_link_libraries(parlevo-bridge PRIVATE parlevo_model)
install(TARGETS parlevo-bridge RUNTIME DESTINATION bin)

# The desktop application.
pkg_check_modules(SHELL REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
find_package(Threads REQUIRED)
include(cmake/ui.cmake)
add_executable(tollmarch-parlevo
  app/main.cpp app/app.cpp app/host/shell.cpp app/host/page_channel.cpp app/host/services.cpp app/host/preset_dialogs.cpp app/host/input.cpp
  app/host/assets.cpp ${UI_EMBEDDED})
target_link_libraries(tollmarch-parlevo PRIVATE parlevo_commands parlevo_file_services parlevo_answers parlevo_preview
  parlevo_painting parlevo_page_restarts PkgConfig::SHELL Threads::Threads)

install(TARGETS tollmarch-parlevo RUNTIME DESTINATION bin)
install(FILES app/resources/com.tollmarch.parlevo.desktop DESTINATION share/applications)
install(FILES ui/public/favicon.svg DESTINATION share/icons/hicolor/scalable/apps
  RENAME com.tollmarch.parlevo.svg)
