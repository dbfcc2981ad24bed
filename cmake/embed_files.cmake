# Turns every built workbench file (web/dist) and the record schema into one
# C++ source, byte for byte, so the program carries them without reading
# files at run time. The workbench files form a table sorted by their path
# under web/dist, each with a content type chosen by its extension.
function(embed_one VAR FILE OUT_TEXT)
  file(READ ${FILE} HEX HEX)
  string(LENGTH "${HEX}" HEX_LEN)
  math(EXPR SIZE "${HEX_LEN} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," BYTES "${HEX}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" BYTES "${BYTES}")
  set(${OUT_TEXT} "static const unsigned char ${VAR}[] = {\n${BYTES}0x00};\nstatic constexpr std::size_t ${VAR}_size = ${SIZE};\n" PARENT_SCOPE)
endfunction()

function(content_type FILE OUT_TYPE)
  get_filename_component(EXT ${FILE} LAST_EXT)
  string(TOLOWER "${EXT}" EXT)
  if(EXT STREQUAL ".html")
    set(TYPE "text/html")
  elseif(EXT STREQUAL ".js" OR EXT STREQUAL ".mjs")
    set(TYPE "text/javascript")
  elseif(EXT STREQUAL ".css")
    set(TYPE "text/css")
  elseif(EXT STREQUAL ".json")
    set(TYPE "application/json")
  elseif(EXT STREQUAL ".svg")
    set(TYPE "image/svg+xml")
  elseif(EXT STREQUAL ".png")
    set(TYPE "image/png")
  elseif(EXT STREQUAL ".wasm")
    set(TYPE "application/wasm")
  else()
    set(TYPE "application/octet-stream")
  endif()
  set(${OUT_TYPE} "${TYPE}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE WEB_FILES RELATIVE ${WEB_DIR} ${WEB_DIR}/*)
list(SORT WEB_FILES)
set(WEB_TEXT "")
set(WEB_TABLE "")
set(INDEX 0)
foreach(NAME IN LISTS WEB_FILES)
  embed_one(web_file_${INDEX} ${WEB_DIR}/${NAME} FILE_TEXT)
  content_type(${NAME} TYPE)
  string(APPEND WEB_TEXT "${FILE_TEXT}")
  string(APPEND WEB_TABLE "    {\"${NAME}\", \"${TYPE}\", {reinterpret_cast<const char*>(web_file_${INDEX}), web_file_${INDEX}_size}},\n")
  math(EXPR INDEX "${INDEX} + 1")
endforeach()
embed_one(record_schema ${SCHEMA} SCHEMA_TEXT)

file(WRITE ${OUTPUT}.tmp "// Generated at build time from web/dist and src/record; do not edit.
#include <cstddef>
#include <span>
#include <string_view>

#include \"server/embedded_assets.h\"

namespace qm::embedded {
${WEB_TEXT}${SCHEMA_TEXT}
static const EmbeddedAsset web_files[] = {
${WEB_TABLE}};

std::span<const EmbeddedAsset> webFiles() { return web_files; }
std::string_view recordSchema() { return {reinterpret_cast<const char*>(record_schema), record_schema_size}; }
}  // namespace qm::embedded
")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
