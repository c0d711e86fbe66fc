// Leaks of Qt's offscreen platform plugin, which never frees its screen; the screen-density
// tests create a GUI application on that plugin.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen\n";
}
