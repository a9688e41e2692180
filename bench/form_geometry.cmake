# bench/form_geometry.h in SAISEI_FORM_GEOMETRY_DIR: the player's window and controls where
# main.ui puts them, for the bare windows the benchmark compares the player with. Made at
# configure time, and again whenever main.ui changes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/main.ui)
file(READ ${PROJECT_SOURCE_DIR}/main.ui ui)
set(SAISEI_FORM_GEOMETRY_DIR ${PROJECT_BINARY_DIR}/bench-generated)
set(rects "")
set(s "[ \t\r\n]*")
# Each widget of main.ui, with the name it has in the header.
foreach(pair Form1:Window Label_VideoSize:VideoSizeLabel Label_Time:TimeLabel Button_Open:OpenButton
    Button_Play:PlayButton Button_Pause:PauseButton Button_Stop:StopButton TrackBar1:SeekBar)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 widget)
  list(GET pair 1 constant)
  if(NOT ui MATCHES "name=\"${widget}\">${s}<property name=\"geometry\">${s}<rect><x>([0-9]+)</x><y>([0-9]+)</y><width>([0-9]+)</width><height>([0-9]+)</height>")
    message(FATAL_ERROR "main.ui has no geometry for ${widget}")
  endif()
  string(APPEND rects "inline constexpr Rect ${constant}{${CMAKE_MATCH_1}, ${CMAKE_MATCH_2}, ${CMAKE_MATCH_3}, ${CMAKE_MATCH_4}};\n")
endforeach()
file(CONFIGURE OUTPUT ${SAISEI_FORM_GEOMETRY_DIR}/bench/form_geometry.h @ONLY CONTENT
"// Made from main.ui by bench/form_geometry.cmake: where the player's window and controls are.
#pragma once

namespace bench::form {

struct Rect {
    int x, y, width, height;
};

@rects@
} // namespace bench::form
")
