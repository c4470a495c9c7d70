// A library that loads but is no module: it lacks both exports.
#include "sdk/se_sdk.h"

extern "C" SE_EXPORT int32_t SE_CDECL notAModule() { return 0; }
