#ifndef TESTS_UNIT_RESOLVER_DOUBLE_H
#define TESTS_UNIT_RESOLVER_DOUBLE_H

#include <string>
#include <vector>

// While it lives, the system resolver (getaddrinfo) answers `host` with
// `addresses`, numeric IPv4 or IPv6 texts, in this order, as a name server
// would for a name with several addresses; every other name still goes to
// the real resolver. The unit test binary defines getaddrinfo and
// freeaddrinfo itself, which take the place of the C library's for the
// code under test.
class resolver_answer {
 public:
  resolver_answer(const char* host, const std::vector<std::string>& addresses);
  ~resolver_answer();
  resolver_answer(const resolver_answer&) = delete;
  resolver_answer& operator=(const resolver_answer&) = delete;
};

#endif  // TESTS_UNIT_RESOLVER_DOUBLE_H
