# The core sources, shared by the program's build and the fuzz build: every
# folder but main(), with the platform files of one side. Platform files
# come in pairs, name_posix.cpp and name_win32.cpp; the others build
# everywhere. Set vintrel_root to the repository first.
file(GLOB core_sources CONFIGURE_DEPENDS
     ${vintrel_root}/base/*.cpp ${vintrel_root}/frontend/*.cpp
     ${vintrel_root}/defaults/*.cpp ${vintrel_root}/encoders/*.cpp
     ${vintrel_root}/smtp/*.cpp ${vintrel_root}/socket/*.cpp
     ${vintrel_root}/platform/*.cpp)
list(FILTER core_sources EXCLUDE REGEX "/frontend/main\\.cpp$")
if(WIN32)
  list(FILTER core_sources EXCLUDE REGEX "_posix\\.cpp$")
else()
  list(FILTER core_sources EXCLUDE REGEX "_win32\\.cpp$")
endif()
