#include <cstdio>

// The sandboxed script worker; it speaks the worker protocol on its
// standard input and output.
int main() {
  std::fputs("python-worker: no protocol peer\n", stderr);
  return 1;
}
