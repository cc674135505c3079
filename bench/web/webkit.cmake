# The typing benchmark and caret check in WebKitGTK: webkit_typing (a GTK window with a web view set up
# as the shell's, keys through XTest on a private Xvfb) and its page folder webkit-page/, bundled by
# webkit-page.mjs from the benchmark's page and web/; both in <build>/bench/web. Needs the CRDT library's
# WebAssembly build. Included from web/ (for the caret check's test) and from bench/web/.
if(TARGET webkit_typing OR NOT TARGET ov_webview OR NOT TARGET crdt_wasm)
  return()
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(OV_WEBKIT_TYPING IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 x11 xtst)
if(NOT OV_WEBKIT_TYPING_FOUND)
  return()
endif()
find_program(OV_NODE node REQUIRED)

set(ov_webkit_bench_dir ${CMAKE_SOURCE_DIR}/bench/web)
add_executable(webkit_typing ${ov_webkit_bench_dir}/webkit_typing.cpp ${CMAKE_SOURCE_DIR}/platform/webview/tests/xvfb.cpp)
# the shell's own set-up of WebKitGTK (src/webkit_setup.hpp) and the tests' Xvfb
target_include_directories(webkit_typing PRIVATE ${CMAKE_SOURCE_DIR}/platform/webview/src ${CMAKE_SOURCE_DIR}/platform/webview/tests)
target_link_libraries(webkit_typing PRIVATE ov_webview PkgConfig::OV_WEBKIT_TYPING)
target_compile_options(webkit_typing PRIVATE ${OV_WARNINGS})
set_target_properties(webkit_typing PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/web)

set(OV_WEBKIT_PAGE_DIR ${CMAKE_BINARY_DIR}/bench/web/webkit-page)
file(GLOB_RECURSE ov_webkit_page_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/web/src/*.ts ${CMAKE_SOURCE_DIR}/web/src/*.json)
add_custom_command(
  OUTPUT ${OV_WEBKIT_PAGE_DIR}/typing.js ${OV_WEBKIT_PAGE_DIR}/typing.html ${OV_WEBKIT_PAGE_DIR}/style.css
  COMMAND ${OV_NODE} ${ov_webkit_bench_dir}/webkit-page.mjs --out ${OV_WEBKIT_PAGE_DIR}
          --crdt ${CMAKE_BINARY_DIR}/platform/crdt/crdt-wasm/dist/index.js
  DEPENDS ${ov_webkit_bench_dir}/webkit-page.mjs ${ov_webkit_bench_dir}/bench-page.mjs ${ov_webkit_bench_dir}/webkit-page.ts ${ov_webkit_bench_dir}/webkit-view.ts
          ${ov_webkit_bench_dir}/typing-page.ts ${ov_webkit_page_sources}
          ${CMAKE_SOURCE_DIR}/web/style.css ${CMAKE_SOURCE_DIR}/web/index.html
          crdt_wasm ${CMAKE_BINARY_DIR}/platform/crdt/crdt_wasm-prefix/src/crdt_wasm-stamp/crdt_wasm-done
  COMMENT "Bundling the page of the WebKitGTK typing benchmark")
add_custom_target(webkit_page DEPENDS ${OV_WEBKIT_PAGE_DIR}/typing.js)
add_dependencies(webkit_typing webkit_page)

# The caret check as a test: typing after the selection is set far away into a 60-page contract must land
# at the selection with the page's own style sheet. Skipped (exit status 77) without Xvfb or a display.
if(OV_BUILD_TESTS AND TARGET ov_web_sample)
  set(ov_webkit_caret_contract ${CMAKE_BINARY_DIR}/bench/web/contract-60.json)
  add_custom_command(
    OUTPUT ${ov_webkit_caret_contract}
    COMMAND ov_web_sample ${ov_webkit_caret_contract} 60 1
    DEPENDS ov_web_sample
    COMMENT "Writing the 60-page contract for the WebKitGTK caret check")
  add_custom_target(webkit_caret_data ALL DEPENDS ${ov_webkit_caret_contract})
  add_dependencies(webkit_typing webkit_caret_data)
  ov_test_script(ov_web webkit_caret
    COMMAND webkit_typing --page ${OV_WEBKIT_PAGE_DIR} --contract ${ov_webkit_caret_contract} --check caret --cold-shaders
    TIMEOUT 300)
  # Real keys through X with fixed pauses between them: run alone, so a loaded machine does not
  # stretch the page's updates past those pauses.
  set_tests_properties(ov_web.webkit_caret PROPERTIES SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
endif()
