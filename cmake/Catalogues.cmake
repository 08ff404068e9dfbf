# The catalogues of the program's texts (po/), compiled into
# <build>/locale/<language>/LC_MESSAGES/thlogger-config.mo, where a run from
# the build tree finds them, and installed under share/locale. Simplified
# Chinese serves zh_CN, zh_SG and plain zh alike.
find_program(MSGFMT msgfmt REQUIRED)
set(THLOGGER_BUILD_LOCALE_DIR ${CMAKE_BINARY_DIR}/locale)
set(_catalogues)
foreach(pair "en:en" "zh_CN:zh_CN" "zh_CN:zh_SG" "zh_CN:zh")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 _po)
  list(GET pair 1 _lang)
  set(_dir ${THLOGGER_BUILD_LOCALE_DIR}/${_lang}/LC_MESSAGES)
  set(_mo ${_dir}/thlogger-config.mo)
  add_custom_command(OUTPUT ${_mo}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
    COMMAND ${MSGFMT} --check -o ${_mo} ${PROJECT_SOURCE_DIR}/po/${_po}.po
    DEPENDS ${PROJECT_SOURCE_DIR}/po/${_po}.po VERBATIM)
  list(APPEND _catalogues ${_mo})
  install(FILES ${_mo} DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${_lang}/LC_MESSAGES)
endforeach()
add_custom_target(thlogger_catalogues ALL DEPENDS ${_catalogues})
add_dependencies(thlogger_core thlogger_catalogues)
set_property(SOURCE ${PROJECT_SOURCE_DIR}/src/core/text.cpp APPEND PROPERTY
             COMPILE_DEFINITIONS THLOGGER_BUILD_LOCALE_DIR="${THLOGGER_BUILD_LOCALE_DIR}")
