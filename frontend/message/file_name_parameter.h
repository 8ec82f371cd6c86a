#ifndef FRONTEND_MESSAGE_FILE_NAME_PARAMETER_H
#define FRONTEND_MESSAGE_FILE_NAME_PARAMETER_H

#include <vector>

#include "frontend/message/header_fold.h"

// How a name holding bytes above 127 is given.
enum class file_name_form {
  // attribute="name" with '_' for each character of such bytes, then the
  // extended form: the form of the -base64 body of a run of the old kind.
  ascii_beside_extended,
  // The extended form alone. A reader that takes the first parameter, or
  // only the plain one, would show the '_' form; one that finds no plain
  // parameter takes the extended one and shows the real name.
  extended_alone,
};

// The MIME parameter `attribute` ("name", "filename") with the file name
// `name` as its value, as pieces for fold_field, each starting with a space
// (RFC 2045, section 5.1). A name of ASCII only is one piece,
// attribute="name" with '"' and '\' escaped. A name holding bytes above 127
// goes in the extended form of RFC 2231, in numbered sections when one line
// would not hold it, as `form` says; pieces are separated by ';'. The
// extended value is labelled `charset` when given (and made of characters a
// label may hold); otherwise UTF-8 when the bytes are valid UTF-8 and
// ISO-8859-1 when not.
std::vector<fold_piece> file_name_parameter(
    const char* attribute, const char* name, const char* charset = nullptr,
    file_name_form form = file_name_form::ascii_beside_extended);

#endif  // FRONTEND_MESSAGE_FILE_NAME_PARAMETER_H
