// Weak fallbacks for the assertion reports until the log library is merged; the real
// definitions in the same library take precedence over these.
#include "thread/assertion_standin_p.h"

#include <cstdio>

__attribute__((weak)) void triggerAssertion(const char* condition, const char* function, const char* file,
                                            int line)
{
    std::fprintf(stderr, "Assertion failed: %s at %s (%s:%d)\n", condition, function, file, line);
}

__attribute__((weak)) void triggerAssertion_x(const char* condition, const char* message, const char* function,
                                              const char* file, int line)
{
    std::fprintf(stderr, "Assertion failed: %s (%s) at %s (%s:%d)\n", condition, message, function, file, line);
}

__attribute__((weak)) void triggerAssertion_u(const char* message, const char* function, const char* file,
                                              int line)
{
    std::fprintf(stderr, "Assertion failed: %s at %s (%s:%d)\n", message, function, file, line);
}
