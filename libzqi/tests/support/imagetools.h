#pragma once
// Test helpers: a scratch folder, the command-line image tools, PNM reading and a
// small DNG writer.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Runs a shell command line built only from the test's own paths; true on exit code 0.
bool run(const std::string& command);
// Runs a command and returns what it wrote to stdout.
std::string output(const std::string& command);
bool haveTool(const char* name);

std::vector<uint8_t> readFile(const std::string& path);
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

// A binary PNM (P5 grey or P6 RGB, 8-bit) as decoded pixels.
struct Pnm {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<uint8_t> pixels;
};
bool readPnm(const std::vector<uint8_t>& bytes, Pnm& out);

// Writes a DNG: IFD0 a 16x12 RGB thumbnail, a 64x48 CFA raw sub-IFD and a sub-IFD that
// holds the given JPEG as the preview.
bool writeDng(const std::string& path, const std::vector<uint8_t>& previewJpeg);

// Runs a Python script with the system's interpreter, the one Debian's numpy and OpenCV
// packages install for, with the folder as its working directory; true on exit code 0.
bool runPython(const std::string& folder, const std::string& script);
// Whether that interpreter imports the named modules ("cv2, numpy").
bool havePythonModules(const std::string& modules);
// A file of native doubles, as numpy's tofile writes them.
std::vector<double> readDoubles(const std::string& path);

} // namespace testsupport
