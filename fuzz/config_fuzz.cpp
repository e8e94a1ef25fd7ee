// libFuzzer target: any bytes decode to a record or to an error text, and
// nothing else happens.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hw::Result<hw::GoConfig> r = hw::decodeCfg({reinterpret_cast<const char*>(data), size});
  if (r.ok() == !r.error().empty()) {
    __builtin_trap(); // a failure always says what went wrong
  }
  return 0;
}
