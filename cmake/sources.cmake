# The core sources, shared by the program's build and the fuzz build: every
# folder but main(), with the platform files of one side. Platform files
# come in pairs, name_posix.cpp and name_win32.cpp (TLS: tls_openssl.cpp
# and tls_schannel.cpp); the others build everywhere. Set vintrel_root to the
# repository first. core_libraries lists what the core links besides the C
# and C++ runtimes.
file(GLOB core_sources CONFIGURE_DEPENDS
     ${vintrel_root}/base/*.cpp ${vintrel_root}/frontend/*.cpp
     ${vintrel_root}/frontend/message/*.cpp ${vintrel_root}/spool/*.cpp
     ${vintrel_root}/defaults/*.cpp ${vintrel_root}/encoders/*.cpp
     ${vintrel_root}/smtp/*.cpp ${vintrel_root}/socket/*.cpp
     ${vintrel_root}/platform/*.cpp)
list(FILTER core_sources EXCLUDE REGEX "/frontend/main\\.cpp$")
if(WIN32)
  list(FILTER core_sources EXCLUDE REGEX "_(posix|openssl)\\.cpp$")
  # The certificate store, a system DLL. Loaded at run time from the system
  # folder, by the runs that need them: Schannel's secur32.dll
  # (tls_schannel.cpp), shell32.dll (arguments_win32.cpp) and normaliz.dll
  # (idn_win32.cpp).
  set(core_libraries ws2_32 crypt32)
else()
  list(FILTER core_sources EXCLUDE REGEX "_(win32|schannel)\\.cpp$")
  # Debian's libssl3, opened at run time on the first TLS session (see
  # platform/tls_openssl.cpp): security fixes reach the program with the
  # system's updates, and runs without TLS do not load it. Only its headers
  # are needed to build.
  find_package(OpenSSL 3 REQUIRED)
  set(core_include_dirs ${OPENSSL_INCLUDE_DIR})
  # Debian's libidn2 for international domain names, linked: it is small,
  # and dpkg-shlibdeps names it among the package's dependencies.
  find_library(IDN2_LIBRARY idn2)
  if(NOT IDN2_LIBRARY)
    message(FATAL_ERROR "libidn2 not found (Debian: libidn2-dev)")
  endif()
  set(core_libraries ${CMAKE_DL_LIBS} ${IDN2_LIBRARY})
endif()
