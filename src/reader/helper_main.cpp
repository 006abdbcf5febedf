// orvella-reader: the reader's helper process. The program starts it with the
// private argument and its end of a socket on descriptor 3 (reader/helper.h).
#include <cstdio>
#include <cstring>

#include "reader/helper.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], orv::reader::HELPER_ARG) != 0) {
    std::fputs("orvella-reader: Orvella starts this helper itself; it is not meant to be run by hand\n", stderr);
    return 2;
  }
  return orv::reader::helper_main();
}
