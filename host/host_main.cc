// The process entry of the larvix runtime, in place of the runtime's own.
//
// The secure-execution flag needs no work here: the runtime reads the
// auxiliary vector's AT_SECURE entry itself (getauxval) before it trusts any
// of its environment variables.
#include <cstdio>
#include <cstdlib>

#include "argv_rebuild.h"
#include "baked_options.h"
#include "node.h"

int main(int argc, char* argv[]) {
  // Start-up messages must be out before the process goes on or ends.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  // A plain read: the plain-runtime request is honoured in every mode.
  larvix::ArgumentVector args = larvix::RebuildArgumentVector(
      argc, argv, larvix_baked_options, std::getenv("RUR_EXECPATH"));
  return node::Start(args.count, args.entries);
}
