// Server records: the legacy 128-byte record into the 384-byte 1.12 layout; the bytes after the
// record stand for the installation's RootPath the web root is made from.
#include "convert/servers.h"
#include "fuzz/fuzz_support.h"

using namespace tarpon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> legacy = fuzz::RecordFrom(data, size, legacy_server_entry::kSize);
  const std::string webRoot = ServerWebRoot(fuzz::TextFrom(data, size, legacy_server_entry::kSize));
  std::vector<uint8_t> current(server_entry_112::kSize, 0);
  ConvertServerEntry(legacy.data(), current.data(), webRoot);
  fuzz::Check(GetString(current.data(), server_entry_112::WebRoot) ==
                  webRoot.substr(0, Capacity(server_entry_112::WebRoot)),
              "WebRoot is not the given web root cut to its field");
  return 0;
}
