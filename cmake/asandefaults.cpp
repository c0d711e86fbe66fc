// AddressSanitizer suppressions compiled into the program and the test programs of a
// sanitizer build, so they start under any ASAN_OPTIONS without a suppression file's path.
// Those of the environment's "suppressions=" file still apply beside them.
//
// Qt's xcb platform reads the keymap through libxkbcommon-x11, which copies the server's
// key names with strndup(name, length) from replies that are not NUL-terminated: legal for
// strndup, but the strict string checks (strict_string_checks=1, as the test command runs)
// read it as an overflow. Only that library's calls of the intercepted functions are
// excused; every other check stays on.

extern "C" const char* __asan_default_suppressions()
{
    return "interceptor_via_lib:libxkbcommon-x11.so\n";
}
