#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include <mutex>
#include <set>

#include "tests/unit/resolver_double.h"

namespace {

std::mutex answer_mutex;
std::string answer_host;
std::vector<std::string> answer_addresses;

// One answer of the double: the list entry and its address in one block.
struct double_entry {
  addrinfo info;
  sockaddr_storage address;
};
// The first entries of the lists the double handed out and that were not
// freed yet; any other list is the real resolver's.
std::set<const addrinfo*> double_lists;

typedef int (*getaddrinfo_call)(const char*, const char*, const addrinfo*,
                                addrinfo**);
typedef void (*freeaddrinfo_call)(addrinfo*);

double_entry* make_entry(const std::string& text) {
  auto* entry = new double_entry();
  auto* v4 = reinterpret_cast<sockaddr_in*>(&entry->address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&entry->address);
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    entry->info.ai_addrlen = sizeof *v4;
  } else if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    entry->info.ai_addrlen = sizeof *v6;
  } else {
    delete entry;
    return nullptr;
  }
  entry->info.ai_family = entry->address.ss_family;
  entry->info.ai_socktype = SOCK_STREAM;
  entry->info.ai_protocol = IPPROTO_TCP;
  entry->info.ai_addr = reinterpret_cast<sockaddr*>(&entry->address);
  return entry;
}

}  // namespace

resolver_answer::resolver_answer(const char* host,
                                 const std::vector<std::string>& addresses) {
  std::lock_guard<std::mutex> lock(answer_mutex);
  answer_host = host;
  answer_addresses = addresses;
}

resolver_answer::~resolver_answer() {
  std::lock_guard<std::mutex> lock(answer_mutex);
  answer_host.clear();
  answer_addresses.clear();
}

extern "C" int getaddrinfo(const char* node, const char* service,
                           const addrinfo* hints, addrinfo** out) {
  {
    std::lock_guard<std::mutex> lock(answer_mutex);
    if (node != nullptr && !answer_host.empty() && answer_host == node) {
      addrinfo* first = nullptr;
      addrinfo** link = &first;
      for (const std::string& text : answer_addresses) {
        double_entry* entry = make_entry(text);
        if (entry != nullptr) {
          *link = &entry->info;
          link = &entry->info.ai_next;
        }
      }
      if (first == nullptr) {
        return EAI_NONAME;
      }
      double_lists.insert(first);
      *out = first;
      return 0;
    }
  }
  static auto real =
      reinterpret_cast<getaddrinfo_call>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return real(node, service, hints, out);
}

extern "C" void freeaddrinfo(addrinfo* list) noexcept {
  {
    std::lock_guard<std::mutex> lock(answer_mutex);
    if (double_lists.erase(list) > 0) {
      while (list != nullptr) {
        addrinfo* next = list->ai_next;
        // The entry is the first member: its address is the block's.
        delete reinterpret_cast<double_entry*>(list);
        list = next;
      }
      return;
    }
  }
  static auto real =
      reinterpret_cast<freeaddrinfo_call>(dlsym(RTLD_NEXT, "freeaddrinfo"));
  real(list);
}
