// A host's own HostStream in front of a document's memory stream, for answers no well-behaved
// stream gives. Each call reaches the memory stream first (so the transcript shows what it really
// delivered), then the test's hook may rewrite what the module is told, or scribble where the
// module asked to be written. The module is handed Stream() in place of the document's stream.
#pragma once

#include <cstdint>
#include <functional>

#include "tests/support/memory_stream.h"

namespace zntest {

class HostileStream {
 public:
  // After the memory stream's read, which stored what it delivered in `*countRead`: the hook's
  // answer is the read's answer.
  using ReadHook = std::function<int32_t(uint8_t* destination, uint32_t count, uint32_t* countRead,
                                         int32_t answer)>;
  // After the memory stream's tell, which stored the position unless it failed.
  using TellHook = std::function<int32_t(uint32_t* position, int32_t answer)>;

  explicit HostileStream(support::MemoryStream& inner) : inner_(inner) {}
  HostileStream(const HostileStream&) = delete;
  HostileStream& operator=(const HostileStream&) = delete;

  HostStream* Stream() { return &face_.base; }

  ReadHook afterRead;
  TellHook afterTell;

 private:
  // Standard layout, so that the module's HostStream pointer leads back to the owner.
  struct Face {
    HostStream base;
    HostileStream* owner;
  };

  static HostileStream& Owner(HostStream* stream) {
    return *reinterpret_cast<Face*>(stream)->owner;
  }
  HostStream* Inner() { return inner_.Stream(); }

  static int32_t ZN_CALL Read(HostStream* stream, void* destination, uint32_t count,
                              uint32_t* countRead) {
    HostileStream& self = Owner(stream);
    const int32_t answer = self.Inner()->read(self.Inner(), destination, count, countRead);
    if (!self.afterRead) return answer;
    return self.afterRead(static_cast<uint8_t*>(destination), count, countRead, answer);
  }
  static int32_t ZN_CALL Seek(HostStream* stream, uint32_t origin, uint32_t position) {
    HostileStream& self = Owner(stream);
    return self.Inner()->seek(self.Inner(), origin, position);
  }
  static int32_t ZN_CALL Tell(HostStream* stream, uint32_t* position) {
    HostileStream& self = Owner(stream);
    const int32_t answer = self.Inner()->tell(self.Inner(), position);
    return self.afterTell ? self.afterTell(position, answer) : answer;
  }

  Face face_{{nullptr, &Read, nullptr, &Seek, &Tell}, this};
  support::MemoryStream& inner_;
};

}  // namespace zntest
