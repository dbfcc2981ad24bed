# Turns the built workbench files and the record schema into one C++ source,
# byte for byte, so the program carries them without reading files at run time.
function(embed_one VAR FILE OUT_TEXT)
  file(READ ${FILE} HEX HEX)
  string(LENGTH "${HEX}" HEX_LEN)
  math(EXPR SIZE "${HEX_LEN} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," BYTES "${HEX}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" BYTES "${BYTES}")
  set(${OUT_TEXT} "static const unsigned char ${VAR}[] = {\n${BYTES}0x00};\nstatic constexpr std::size_t ${VAR}_size = ${SIZE};\n" PARENT_SCOPE)
endfunction()

embed_one(index_html ${INDEX} INDEX_TEXT)
embed_one(index_script ${SCRIPT} SCRIPT_TEXT)
embed_one(record_schema ${SCHEMA} SCHEMA_TEXT)

file(WRITE ${OUTPUT}.tmp "// Generated at build time from web/dist and src/record; do not edit.\n#include <cstddef>\n#include <string_view>\n\nnamespace qm::embedded {\n${INDEX_TEXT}${SCRIPT_TEXT}${SCHEMA_TEXT}
std::string_view indexHtml() { return {reinterpret_cast<const char*>(index_html), index_html_size}; }
std::string_view indexScript() { return {reinterpret_cast<const char*>(index_script), index_script_size}; }
std::string_view recordSchema() { return {reinterpret_cast<const char*>(record_schema), record_schema_size}; }
}  // namespace qm::embedded
")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
