#pragma once
// Test helpers for the photo-browser sources: programs run with argument lists, a folder
// tree that is removed whatever permissions the test left in it, JPEGs made by ImageMagick,
// and an update tick driven until a condition holds.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class CPB_DataSourceAbstract;

namespace gallerytest {

// Runs the program with its arguments (no shell); true when it exits with 0.
bool runProgram(const std::string& program, const std::vector<std::string>& arguments, std::string* output = nullptr);

// A fresh private folder; removed with its contents, after giving every entry back its
// owner's permissions.
class TreeFolder {
public:
    TreeFolder();
    ~TreeFolder();
    TreeFolder(const TreeFolder&) = delete;
    TreeFolder& operator=(const TreeFolder&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// The names of the entries of a folder, sorted.
std::vector<std::string> namesIn(const std::string& folder);
std::string readBytes(const std::string& path);
bool writeBytes(const std::string& path, const std::string& bytes);

// A JPEG of the size made by ImageMagick's convert (a gradient with a bright corner mark, so
// that every turn and flip shows); empty when convert fails.
std::string makeJpeg(const std::string& path, int width, int height);

// A textured photo (ImageMagick's plasma of the seed, smooth at the scale of a few pixels) of
// the size as a JPEG at `path`; its bytes, or empty when convert fails. Each size and seed is
// made once in a process and copied after that.
std::string makePlasmaJpeg(const std::string& path, int width, int height, int seed);

// Drives the source's update tick like the browser's frames (about 60 a second, each with
// the real elapsed milliseconds) until `done` holds, for as long as the source's work
// advances (its threads compute, read or write; a test camera answers): false once that
// has stood still for `stallSeconds`, or after a few minutes in all.
bool tickUntil(CPB_DataSourceAbstract& source, const std::function<bool()>& done, int stallSeconds = 30);

// Two different names, "<prefix>N.jpg", whose full paths in `folder` have the same 32-bit
// CString::hash.
std::pair<std::string, std::string> collidingNames(const std::string& folder, const std::string& prefix);

} // namespace gallerytest
