#include <cstdio>

int main(int argc, char** argv) {
  (void)argv;
  if (argc < 2) {
    std::fputs("usage: vesk <file.vesk>            run it\n", stderr);
    return 0;
  }
  return 1;
}
