// Stands in for a library of another build of the same version (libbase, or libzqr with
// QR_OTHER_BUILD_ZQR): preloaded before the real one, its build identifier is the one the
// program finds.
#ifdef QR_OTHER_BUILD_ZQR
namespace zqr {
#else
namespace base {
#endif
const char* libraryBuildId()
{
    return "another-build";
}
} // namespace zqr or base
