# What `make install` puts where and what `make package` packs: on Linux the
# program, its man page and its doc files under the prefix, packed as a .deb;
# on Windows one flat folder with texts in CR LF, packed as a zip.

set(doc_script ${CMAKE_CURRENT_LIST_DIR}/doc_file.cmake)
configure_file(docs/vintrel.1 vintrel.1 @ONLY)

# Adds a build step that makes `output` (in the build folder) from `input`
# with doc_file.cmake in `mode`.
function(add_doc_file mode input output)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/${output}
    COMMAND ${CMAKE_COMMAND} -Dmode=${mode} -Dinput=${input}
            -Doutput=${CMAKE_BINARY_DIR}/${output} -P ${doc_script}
    DEPENDS ${input} ${doc_script}
    VERBATIM)
endfunction()

set(CPACK_PACKAGE_NAME vintrel)
set(CPACK_PACKAGE_VENDOR "The Vintrel developers")
set(CPACK_PACKAGE_CONTACT "Vintrel developers <maintainers@vintrel.example>")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  add_doc_file(man ${CMAKE_BINARY_DIR}/vintrel.1 vintrel.txt)
  add_doc_file(text ${CMAKE_SOURCE_DIR}/README.md README.txt)
  add_doc_file(text ${CMAKE_SOURCE_DIR}/LICENSE LICENSE.txt)
  add_custom_target(doc_files ALL DEPENDS
                    ${CMAKE_BINARY_DIR}/vintrel.txt
                    ${CMAKE_BINARY_DIR}/README.txt
                    ${CMAKE_BINARY_DIR}/LICENSE.txt)
  install(TARGETS vintrel RUNTIME DESTINATION .)
  install(FILES ${CMAKE_BINARY_DIR}/vintrel.txt ${CMAKE_BINARY_DIR}/README.txt
                ${CMAKE_BINARY_DIR}/LICENSE.txt DESTINATION .)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME vintrel-${PROJECT_VERSION}-win64)
else()
  add_doc_file(gzip ${CMAKE_BINARY_DIR}/vintrel.1 vintrel.1.gz)
  add_doc_file(gzip ${CMAKE_SOURCE_DIR}/docs/changelog changelog.gz)
  add_custom_target(doc_files ALL DEPENDS ${CMAKE_BINARY_DIR}/vintrel.1.gz
                                          ${CMAKE_BINARY_DIR}/changelog.gz)
  install(TARGETS vintrel RUNTIME DESTINATION bin)
  install(FILES ${CMAKE_BINARY_DIR}/vintrel.1.gz DESTINATION share/man/man1)
  install(FILES README.md ${CMAKE_BINARY_DIR}/changelog.gz
          DESTINATION share/doc/vintrel)
  install(FILES LICENSE DESTINATION share/doc/vintrel RENAME copyright)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION mail)
  # Computes the libraries the program links (the C library, libidn2).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Opened at run time for TLS, so dpkg-shlibdeps cannot see it.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "send one mail message over SMTP from a script")
  set(CPACK_PACKAGE_DESCRIPTION
"Vintrel sends one mail message to an SMTP server and exits with a code
that tells the outcome. It is made for CGI and shell scripts: they name a
file holding the body (or standard input), the recipients, a subject and a
few switches; Vintrel composes the header block, encodes the body when
asked (quoted-printable, base64 or uuencode) and delivers the message in
one SMTP session. A default server and sender are stored once for the
whole machine.")
endif()

include(CPack)
