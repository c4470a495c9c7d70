// Flush-to-zero and denormals-are-zero for as long as it lives, as many hosts
// set them on the audio thread. Does nothing where the target lacks SSE.
#pragma once

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace testsupport {

class FlushToZero {
 public:
  explicit FlushToZero(bool on) {
#if defined(__SSE2__)
    saved_ = _mm_getcsr();
    if (on) _mm_setcsr(saved_ | kFlushBits);
#else
    (void)on;
#endif
  }
  ~FlushToZero() {
#if defined(__SSE2__)
    _mm_setcsr(saved_);
#endif
  }
  FlushToZero(const FlushToZero&) = delete;
  FlushToZero& operator=(const FlushToZero&) = delete;

  // Whether the target can set the mode at all.
  static constexpr bool kAvailable =
#if defined(__SSE2__)
      true;
#else
      false;
#endif

 private:
  static constexpr unsigned kFlushBits = 0x8040u;  // MXCSR FTZ | DAZ
  unsigned saved_ = 0;
};

}  // namespace testsupport
