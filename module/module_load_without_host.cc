// Tries to load the module into a program that does not define the host services: the
// loader must refuse with its "undefined symbol" error. Exits 0 when it does.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s libslothost.so\n", argv[0]);
    return 2;
  }
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module != nullptr) {
    std::fprintf(stderr, "loaded although no host services are defined\n");
    dlclose(module);
    return 1;
  }
  const char* error = dlerror();
  std::printf("%s\n", error != nullptr ? error : "(no error text)");
  return error != nullptr && std::strstr(error, "undefined symbol") != nullptr ? 0 : 1;
}
