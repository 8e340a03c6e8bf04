# i18n/: key catalog, language and dates.
# Included by ../CMakeLists.txt: adds this folder's files to the module.
list(APPEND QUORVANE_DESKTOP_SOURCES
  i18n/lkey.hpp
  i18n/lkey.cpp
  i18n/lkey_table.inc
  i18n/i18n.hpp
  i18n/i18n.cpp
  i18n/date_format.hpp
  i18n/date_format.cpp)
