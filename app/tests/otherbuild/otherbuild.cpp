// Stands in for a libbase of another build of the same version: preloaded before the real
// one, its build identifier is the one the program finds.
namespace base {
const char* libraryBuildId()
{
    return "another-build";
}
} // namespace base
