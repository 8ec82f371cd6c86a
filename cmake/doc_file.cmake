# Makes one documentation file for the packages; run as
#   cmake -Dmode=MODE -Dinput=FILE -Doutput=FILE -P cmake/doc_file.cmake
# with MODE one of
#   gzip  the file gzipped at maximum compression, without name or time
#         stamp, so the same input always gives the same bytes;
#   text  the text with CR LF line ends, for Windows;
#   man   the man page rendered as plain ASCII text, with CR LF line ends.
if(mode STREQUAL "gzip")
  execute_process(COMMAND gzip -9nc INPUT_FILE ${input} OUTPUT_FILE ${output}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${input}: ${status}")
  endif()
  return()
endif()

if(mode STREQUAL "text")
  file(READ ${input} text)
elseif(mode STREQUAL "man")
  # No hyphenation, and no overstriking for bold or underlined words: a
  # plain text a Windows editor shows as it is.
  execute_process(COMMAND groff -man -rHY=0 -Tascii -P-c -P-b -P-o -P-u
                  INPUT_FILE ${input} OUTPUT_VARIABLE text
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "groff ${input}: ${status}")
  endif()
else()
  message(FATAL_ERROR "doc_file: unknown mode '${mode}'")
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${output} "${text}")
