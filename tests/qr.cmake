# QR codes rendered through the DLL's exports, read back by a real decoder
# (zbarimg, Debian's zbar-tools).
norvo_test_executable(qr_png_render ${CMAKE_CURRENT_SOURCE_DIR}/qr/qr_png_render.cpp)
target_link_libraries(qr_png_render PRIVATE test_host)
add_dependencies(qr_png_render norvoUpload)
add_test(NAME qr_zbar_decode
         COMMAND ${NORVO_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/qr/qr_decode_check.py
                 ${CMAKE_CURRENT_BINARY_DIR}/qr_png ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:qr_png_render>)
set_tests_properties(qr_zbar_decode PROPERTIES LABELS host TIMEOUT 180)
target_sources(host_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/host/qr_terminal.cpp)
