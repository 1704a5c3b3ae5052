// The same public headers from C++: the engine's result codes by name.
#include <cstdio>
#include <cstring>

#include "marlix.h"
#include "marlix_errors.h"

int main() {
  IP ip{};
  ip.func = INIT_XB;
  if (MARLIX(&ip) != MLX_OK) return 1;
  HP hp{};
  hp.func = CLOSE_DATA_XB;
  hp.handle = 12345;  // never opened
  const int32_t rc = MARLIX(&hp);
  EP ep{};
  ep.func = EXIT_XB;
  MARLIX(&ep);
  std::printf("%d (%s)\n", rc, marlix_error_text(rc));
  return rc == MLX_HANDLE_UNKNOWN ? 0 : 1;
}
