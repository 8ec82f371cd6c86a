#ifndef SPOOL_NAMES_H
#define SPOOL_NAMES_H

#include <string>
#include <vector>

// The names of the files in a spool folder. A message waits as
// "<microseconds since 1970, 20 digits>-<12 hex digits>.msg", so that the
// order of the names is the order the messages were kept in; it is written
// under a name starting with ".new-", which -flush never takes.

// What a file's name is for.
enum class spool_name_kind { temporary, message };

// Makes a new name of `kind`, with a random part from the system's
// generator. Returns 0, or nonzero when the system gives no random bytes.
int make_spool_name(spool_name_kind kind, std::string* out);

// True when `name` is the name of a waiting message.
bool is_message_name(const std::string& name);

// Keeps the names of waiting messages among `names`, oldest first.
void order_message_names(std::vector<std::string>* names);

// The name of the file that holds the server's words beside the refused
// message `name` in the folder of failed messages.
std::string reply_file_name(const std::string& name);

#endif  // SPOOL_NAMES_H
