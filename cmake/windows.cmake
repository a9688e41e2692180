# The Windows build: the same main unit over the system's COM, media framework and window
# controls, with the class library of platform/vcl/win32. Statically linked, so that
# saisei.exe runs with nothing beside it.
enable_language(C)

add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
if(SAISEI_WERROR)
  add_compile_options(-Werror)
endif()
enable_language(RC)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ICOTOOL icotool REQUIRED)

add_compile_definitions(UNICODE _UNICODE NOMINMAX WINVER=0x0A00 _WIN32_WINNT=0x0A00)
add_compile_options(-municode)
add_link_options(-static -municode)
# A console beside the window shows what the program writes, for debugging.
option(SAISEI_WINDOWS_CONSOLE "Give saisei.exe a console" OFF)

add_subdirectory(platform)

# The window from its description: ui_main.h, made by the class library's generator.
set(SAISEI_UIC ${PROJECT_SOURCE_DIR}/platform/vcl/win32/uic.py)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/ui/ui_main.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/ui
  COMMAND Python3::Interpreter ${SAISEI_UIC} ${PROJECT_SOURCE_DIR}/main.ui ${CMAKE_CURRENT_BINARY_DIR}/ui/ui_main.h
  DEPENDS ${PROJECT_SOURCE_DIR}/main.ui ${SAISEI_UIC}
  COMMENT "Making ui_main.h from main.ui"
  VERBATIM)

add_library(saisei_main STATIC main.cpp main.h main.ui ${CMAKE_CURRENT_BINARY_DIR}/ui/ui_main.h)
target_include_directories(saisei_main PUBLIC ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/ui)
target_link_libraries(saisei_main PUBLIC saisei_platform)

# The icon, from the package's SVG, at the sizes the shell asks for.
set(SAISEI_SVG ${PROJECT_SOURCE_DIR}/packaging/io.github.saisei.Saisei.svg)
set(SAISEI_ICON ${CMAKE_CURRENT_BINARY_DIR}/resources/saisei.ico)
set(icon_pngs)
set(icon_commands)
foreach(size 16 24 32 48 64 256)
  set(png ${CMAKE_CURRENT_BINARY_DIR}/resources/icon-${size}.png)
  # The largest is kept as PNG inside the icon, as the shell reads it.
  if(size EQUAL 256)
    list(APPEND icon_pngs -r ${png})
  else()
    list(APPEND icon_pngs ${png})
  endif()
  list(APPEND icon_commands COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${SAISEI_SVG})
endforeach()
add_custom_command(
  OUTPUT ${SAISEI_ICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/resources
  ${icon_commands}
  COMMAND ${ICOTOOL} -c -o ${SAISEI_ICON} ${icon_pngs}
  DEPENDS ${SAISEI_SVG}
  COMMENT "Making saisei.ico from the package's SVG"
  VERBATIM)

# The version record, icon and manifest.
string(REPLACE "." "," SAISEI_FILE_VERSION_COMMAS ${SAISEI_FILE_VERSION})
set(SAISEI_MANIFEST ${PROJECT_SOURCE_DIR}/platform/vcl/win32/saisei.manifest)
configure_file(platform/vcl/win32/saisei.rc.in resources/saisei.rc @ONLY)
set(SAISEI_RC ${CMAKE_CURRENT_BINARY_DIR}/resources/saisei.rc)
set_source_files_properties(${SAISEI_RC} PROPERTIES OBJECT_DEPENDS "${SAISEI_ICON};${SAISEI_MANIFEST}")

add_executable(saisei saisei.cpp ${SAISEI_RC})
target_link_libraries(saisei PRIVATE saisei_main)
if(NOT SAISEI_WINDOWS_CONSOLE)
  target_link_options(saisei PRIVATE -mwindows)
endif()

# The benchmark (tools/bench-windows runs it under Wine); never part of the tests.
if(SAISEI_BENCH)
  add_subdirectory(bench/windows)
endif()

include(CTest)
if(BUILD_TESTING AND EXISTS ${PROJECT_SOURCE_DIR}/tests/windows/CMakeLists.txt)
  add_subdirectory(tests/windows)
endif()
