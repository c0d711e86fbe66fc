#include "support/drawcalls.h"

#include <qopengl.h>

#include <dlfcn.h>

#include <atomic>

namespace {

std::atomic<uint64_t> g_draws{0};

template <class F>
F nextDefinition(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

uint64_t gallerytest::drawCalls()
{
    return g_draws.load();
}

extern "C" void glDrawArrays(GLenum mode, GLint first, GLsizei count)
{
    using Fn = void (*)(GLenum, GLint, GLsizei);
    static const Fn real = nextDefinition<Fn>("glDrawArrays");
    ++g_draws;
    if (real)
        real(mode, first, count);
}

extern "C" void glDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices)
{
    using Fn = void (*)(GLenum, GLsizei, GLenum, const void*);
    static const Fn real = nextDefinition<Fn>("glDrawElements");
    ++g_draws;
    if (real)
        real(mode, count, type, indices);
}
