// The updater on arbitrary files: a conversion gives 41-byte records behind the version
// record with every byte where its layout puts it; any other end leaves the file as it was.
#include <cstdint>
#include <string>

#include "base/console.h"
#include "base/run_error.h"

#include "persondata/person.h"

#include "update/update.h"

#include "testkit/memory_platform.h"
#include "testkit/recording_console.h"

#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string old(reinterpret_cast<const char*>(data), size);
  // Half of the inputs get the version record of the previous layout in front.
  if (size > 0 && data[0] & 1) {
    nachspur::TPerson v = nachspur::DBVersionstext();
    v.Adresse = {2, 0, 0, 0};
    nachspur::PersonBytes b = nachspur::EncodePerson(v);
    old = std::string(reinterpret_cast<const char*>(b.data()), 40) + old.substr(1);
  }
  nachspur::MemoryPlatform os;
  os.files["./NACHSPUR.DAT"] = old;
  nachspur::RecordingConsole console;
  int code = -1;
  try {
    code = nachspur::RunUpdate(os, console);
  } catch (const nachspur::RunError& e) {
    FUZZ_CHECK(os.files["./NACHSPUR.DAT"] == old);
    FUZZ_CHECK(e.code() == 100 || e.code() == 215);
    return 0;
  }
  const std::string& now = os.files["./NACHSPUR.DAT"];
  if (code != 0) {
    FUZZ_CHECK(code == 1 && now == old);
    return 0;
  }
  FUZZ_CHECK(os.files.count("./NACHSPUR.DA$") == 0);
  FUZZ_CHECK(now.size() % 41 == 0 && now.size() >= 41);
  nachspur::PersonBytes v = nachspur::EncodePerson(nachspur::DBVersionstext());
  FUZZ_CHECK(now.compare(0, 41, reinterpret_cast<const char*>(v.data()), 41) == 0);
  const bool v20 = old.compare(8, 20, std::string(nachspur::kVersionName)) == 0;
  const std::size_t in_len = v20 ? 40 : 39, skip = v20 ? 40 : 0;
  FUZZ_CHECK((old.size() - skip) % in_len == 0);
  FUZZ_CHECK(now.size() / 41 - 1 == (old.size() - skip) / in_len);
  for (std::size_t r = 0; r + 1 < now.size() / 41; ++r) {
    const char* in = old.data() + skip + r * in_len;
    const char* out = now.data() + 41 * (r + 1);
    FUZZ_CHECK(std::string(in, 39) == std::string(out, 39));
    FUZZ_CHECK(out[39] == 0);
    FUZZ_CHECK(out[40] == (v20 ? in[39] : 0));
  }
  return 0;
}
