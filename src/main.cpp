/*
 * The process entry point: arguments and exit status pass through runMain.
 */
#include "cli/Driver.h"

int main(int argc, char** argv) {
  return qrv::cli::runMain(argc, argv);
}
