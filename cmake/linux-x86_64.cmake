# Native 64-bit Linux: ThreadSanitizer and fuzzing.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
