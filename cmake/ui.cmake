# Builds the interface in ui/ with its locked npm packages and turns the result into a C++
# source, so the executable serves its pages from memory.
find_program(NPM npm REQUIRED)
set(UI_DIR ${PROJECT_SOURCE_DIR}/ui)
set(UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
set(UI_EMBEDDED ${CMAKE_BINARY_DIR}/generated/embedded_files.cpp)
file(GLOB_RECURSE UI_SOURCES CONFIGURE_DEPENDS ${UI_DIR}/src/* ${UI_DIR}/public/*)

add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/ui-packages.stamp
  COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/ui-packages.stamp
  DEPENDS ${UI_DIR}/package.json ${UI_DIR}/package-lock.json
  WORKING_DIRECTORY ${UI_DIR}
  COMMENT "Installing the interface's npm packages from the lock file"
  VERBATIM)

add_custom_command(
  OUTPUT ${UI_EMBEDDED}
  COMMAND ${NPM} run --silent build -- --outDir ${UI_DIST} --emptyOutDir --logLevel warn
  COMMAND ${CMAKE_COMMAND} -DIN=${UI_DIST} -DOUT=${UI_EMBEDDED} -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake
  DEPENDS ${CMAKE_BINARY_DIR}/ui-packages.stamp ${UI_SOURCES} ${UI_DIR}/index.html ${UI_DIR}/splashscreen.html
          ${UI_DIR}/vite.config.ts ${UI_DIR}/tsconfig.json ${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake
  WORKING_DIRECTORY ${UI_DIR}
  COMMENT "Building the interface"
  VERBATIM)
