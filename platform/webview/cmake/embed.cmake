# ov_embed_files(<target> NAME <ident> [FOLDER <dir>] [FILES <file>...] [BASE <dir>] [DEPENDS <t>...])
#
# Carries files inside <target>: at build time the files are brotli-compressed into a generated
# C++ source (byte arrays) that defines
#     const ov_webview::EmbeddedBundle& ov_embedded::<ident>();
# Declare it with OV_DECLARE_EMBEDDED(<ident>) from <ov_webview/embedded.hpp>. Each file is served
# under "/" + its path relative to BASE (FOLDER by default); the SHA-256 digests of the scripts
# (.js, .mjs) come along for the content security policy.
# FOLDER is read when the build runs (so it may be the output of another target, named in
# DEPENDS); a depfile makes a change to any file in it rebuild the embedding.
function(ov_embed_files target)
  cmake_parse_arguments(A "" "NAME;FOLDER;BASE" "FILES;DEPENDS" ${ARGN})
  if(NOT A_NAME OR NOT A_NAME MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "ov_embed_files: NAME must be a C++ identifier")
  endif()
  if(NOT A_BASE)
    if(A_FOLDER)
      set(A_BASE ${A_FOLDER})
    else()
      set(A_BASE ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/ov_embedded)
  set(out ${dir}/${A_NAME}.cpp)
  set(list_file ${dir}/${A_NAME}.files)
  set(files ${A_FILES})
  list(SORT files)
  string(REPLACE ";" "\n" lines "${files}")
  file(CONFIGURE OUTPUT ${list_file} CONTENT "${lines}\n")
  set(args ${out} ${A_NAME} ${A_BASE} --list ${list_file} --depfile ${out}.d)
  if(A_FOLDER)
    list(APPEND args --scan ${A_FOLDER})
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND ov_webview_embed ${args}
    DEPENDS ov_webview_embed ${files} ${list_file} ${A_DEPENDS}
    DEPFILE ${out}.d
    COMMENT "Embedding ${A_NAME} (${A_BASE})"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  target_link_libraries(${target} PRIVATE ov_webview)
endfunction()
