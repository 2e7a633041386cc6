# OSD font tables, generated at build time from fonts that Debian packages
# ship (unifont, fonts-wqy-zenhei); only the generator is in the repository.

# The generator is a host program, not part of the library: keep its sources
# out of vidora_core's *.cpp glob and build it in its own folder.
file(GLOB _osd_fontgen_sources ${CMAKE_CURRENT_LIST_DIR}/fontgen/*.cpp)
set_source_files_properties(${_osd_fontgen_sources} PROPERTIES HEADER_FILE_ONLY ON)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/fontgen ${CMAKE_CURRENT_BINARY_DIR}/osd/fontgen)

find_file(OSD_UNIFONT_HEX unifont.hex PATHS /usr/share/unifont NO_DEFAULT_PATH)
find_file(OSD_ZENHEI_TTC wqy-zenhei.ttc PATHS /usr/share/fonts/truetype/wqy NO_DEFAULT_PATH)
if(NOT OSD_UNIFONT_HEX OR NOT OSD_ZENHEI_TTC)
  message(FATAL_ERROR "OSD fonts missing: install the Debian packages unifont and fonts-wqy-zenhei")
endif()

set(_osd_font_data ${CMAKE_CURRENT_BINARY_DIR}/osd/OsdFontData.cpp)
add_custom_command(
  OUTPUT ${_osd_font_data}
  COMMAND osd_fontgen ${_osd_font_data} ${OSD_UNIFONT_HEX} ${OSD_ZENHEI_TTC}
  DEPENDS osd_fontgen ${OSD_UNIFONT_HEX} ${OSD_ZENHEI_TTC}
  COMMENT "Generating the OSD font tables"
  VERBATIM)
target_sources(vidora_core PRIVATE ${_osd_font_data})
