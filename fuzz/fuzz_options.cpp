// The options file: parse, validate, write back (in memory).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cli/procedures/OptionsFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto options =
      qrv::cli::parseOptionsText(std::string_view(reinterpret_cast<const char*>(data), size));
  // Input that does not parse stops here, because the calls below dereference the optional.
  if (!options) return 0;
  qrv::cli::func_programmer_get_option_valid(*options);
  // It runs whatever the validity check above returned, so it also meets rejected options.
  qrv::cli::rememberedSpeed(*options);
  (void)options->dump(1, '\t');
  return 0;
}
