// The tool as a developer build runs it, maintenance commands included, so
// that their tests run in every build.

#include "cli/Driver.h"

int main(int argc, char** argv) {
  return qrv::cli::runMain(argc, argv, true);
}
