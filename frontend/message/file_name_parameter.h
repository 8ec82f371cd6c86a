#ifndef FRONTEND_MESSAGE_FILE_NAME_PARAMETER_H
#define FRONTEND_MESSAGE_FILE_NAME_PARAMETER_H

#include <vector>

#include "frontend/message/header_fold.h"

// The MIME parameter `attribute` ("name", "filename") with the file name
// `name` as its value, as pieces for fold_field, each starting with a space
// (RFC 2045, section 5.1). The first is attribute="name" with '"' and '\'
// escaped. A name holding bytes above 127 has '_' there for each character
// they make, and further pieces give the whole name in the extended form of
// RFC 2231, charset UTF-8 when the bytes are valid UTF-8 and ISO-8859-1
// otherwise, in numbered sections when one line would not hold it; the
// pieces are then separated by ';'. A name without such bytes gives the
// first piece alone.
std::vector<fold_piece> file_name_parameter(const char* attribute,
                                            const char* name);

#endif  // FRONTEND_MESSAGE_FILE_NAME_PARAMETER_H
