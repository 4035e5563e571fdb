# Script mode: compresses DIR/index.html and DIR/style.css with the brotli tool (BROTLI) and
# writes OUT, a C++ file defining zc::shell::packed_assets() over the compressed bytes.
set(files index.html style.css)
set(body "")
set(entries "")
set(n 0)
foreach(f ${files})
  set(src ${DIR}/${f})
  set(packed ${OUT}.${n}.br)
  execute_process(COMMAND ${BROTLI} --quality=11 --force --output=${packed} ${src} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "brotli failed on ${src}")
  endif()
  file(SIZE ${src} plain_size)
  file(READ ${packed} hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR packed_size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  string(APPEND body "constexpr unsigned char asset_${n}[] = {\n${bytes}\n};\n")
  string(APPEND entries "    {\"/${f}\", {asset_${n}, ${packed_size}}, ${plain_size}},\n")
  file(REMOVE ${packed})
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE ${OUT}.tmp "// Generated from ${DIR} at build time: the page's files, Brotli-compressed.
#include \"shell/assets.h\"

namespace zc::shell {
namespace {
${body}
constexpr PackedAsset ASSETS[] = {
${entries}};
}  // namespace

std::span<const PackedAsset> packed_assets() { return ASSETS; }

}  // namespace zc::shell
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
