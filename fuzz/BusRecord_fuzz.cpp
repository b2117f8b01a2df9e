// Feeds arbitrary bytes, split at a chosen point, to the window-bus record
// reader and the answer parser; the sanitizers catch any read past the input.
#include <cstddef>
#include <cstdint>

#include "platform/BusRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t split = data[0] % (size);
  const uint8_t* bytes = data + 1;
  size_t n = size - 1;
  if (split > n) split = n;

  tevo::CBusRecordReader reader(1024);
  reader.Append(bytes, split);
  for (int round = 0; round < 2; ++round) {
    for (;;) {
      tevo::BusParse p = reader.Next();
      if (p != tevo::BusParse::kComplete) break;
      const tevo::BusRecordHeader& h = reader.Header();
      volatile uint8_t sink = 0;
      for (uint32_t i = 0; i < h.length; ++i) sink = sink ^ reader.Payload()[i];
      reader.Consume();
    }
    if (round == 0) reader.Append(bytes + split, n - split);
  }
  tevo::BusAnswer answer;
  tevo::ParseBusAnswer(bytes, n, &answer);
  return 0;
}
