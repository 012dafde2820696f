// Fuzz entry point: the DWG reader on arbitrary bytes, called directly (no
// recognition by the front end, so every input reaches the version check and
// what follows it). Each input is read with the default options, then with
// tight limits and raw records kept, so the limit paths are reached too. Any
// byte string must give a document or an error; a crash, hang or leak is a
// finding. A document read under tight limits must also read under the
// default ones: a tighter limit can only refuse more, and raw records only
// add to the document.
#include <cstddef>
#include <cstdint>
#include <span>

#include "dwg/reader.h"
#include "tests/fuzz/tight_reads.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velmox_fuzz::read_default_and_tight("fuzz_dwg", {data, size}, [](auto bytes, const auto& options) {
    return velmox_dwg::read(bytes, options);
  });
  return 0;
}
