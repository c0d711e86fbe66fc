// The GUI tests' AddressSanitizer defaults: the suppressions of asan.supp beside this file.
// ASAN_OPTIONS from the environment still wins for every flag it names.
#ifndef QR_GUI_ASAN_SUPPRESSIONS
#error "QR_GUI_ASAN_SUPPRESSIONS names the suppression file"
#endif

extern "C" const char* __asan_default_options()
{
    return "suppressions=" QR_GUI_ASAN_SUPPRESSIONS;
}
