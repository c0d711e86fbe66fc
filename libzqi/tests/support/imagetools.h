#pragma once
// Test helpers: a scratch folder, the command-line image tools, PNM reading and a
// small DNG writer.

#include "zqimage.h"

#include <cstdint>
#include <cstring>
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

// Makes img a width x height image of the format holding the samples, row after row
// with every channel; false when it cannot be made.
template <typename T>
bool fillSamples(ZQImage& img, ZQI_DataFormat format, int width, int height, const std::vector<T>& samples)
{
    if (!img.Create(width, height, format, true) || !img.LockData(ZQDataLock::Write, 360000.0))
        return false;
    const size_t row = static_cast<size_t>(width) * img.m_channels;
    for (int y = 0; y < height && samples.size() >= row * (y + 1); ++y)
        std::memcpy(img.PixelAddress(0, y), samples.data() + row * y, row * sizeof(T));
    img.UnlockData(ZQDataLock::Write);
    return true;
}

// The samples of every row, all channels.
template <typename T>
std::vector<T> samplesOf(ZQImage& img)
{
    std::vector<T> out;
    if (!img.LockData(ZQDataLock::Read, 360000.0))
        return out;
    const size_t row = static_cast<size_t>(img.m_width) * img.m_channels;
    for (int y = 0; y < img.m_height; ++y) {
        const T* p = reinterpret_cast<const T*>(img.PixelAddress(0, y));
        out.insert(out.end(), p, p + row);
    }
    img.UnlockData(ZQDataLock::Read);
    return out;
}

} // namespace testsupport
