#include "support/imagetools.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <tiffio.h>

namespace testsupport {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "zqi-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()))
        m_path = pattern;
}

TempDir::~TempDir()
{
    if (!m_path.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
}

bool run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string output(const std::string& command)
{
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>/dev/null").c_str(), "r"), ::pclose);
    if (!pipe)
        return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe.get())) > 0)
        out.append(buf.data(), n);
    return out;
}

bool haveTool(const char* name)
{
    return run(std::string("command -v ") + name);
}

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool readPnm(const std::vector<uint8_t>& bytes, Pnm& out)
{
    size_t pos = 0;
    auto token = [&]() -> std::string {
        std::string t;
        while (pos < bytes.size()) {
            const char c = static_cast<char>(bytes[pos]);
            if (c == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n')
                    ++pos;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++pos;
                if (!t.empty())
                    return t;
            } else {
                t += c;
                ++pos;
            }
        }
        return t;
    };
    const std::string magic = token();
    if (magic != "P5" && magic != "P6")
        return false;
    out.channels = magic == "P5" ? 1 : 3;
    out.width = std::atoi(token().c_str());
    out.height = std::atoi(token().c_str());
    if (std::atoi(token().c_str()) != 255)
        return false;
    const size_t need = static_cast<size_t>(out.width) * out.height * out.channels;
    if (bytes.size() < pos + need)
        return false;
    out.pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                      bytes.begin() + static_cast<std::ptrdiff_t>(pos + need));
    return true;
}

bool writeDng(const std::string& path, const std::vector<uint8_t>& previewJpeg)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t)
        return false;
    const int tw = 16, th = 12;
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, 1);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, tw);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, th);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, th);
    TIFFSetField(t, TIFFTAG_MAKE, "Canon");
    TIFFSetField(t, TIFFTAG_MODEL, "Canon EOS 5D Mark III");
    static const unsigned char version[4] = {1, 4, 0, 0};
    TIFFSetField(t, TIFFTAG_DNGVERSION, version);
    TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, "Canon EOS 5D Mark III");
    uint64_t subIfds[2] = {0, 0};
    TIFFSetField(t, TIFFTAG_SUBIFD, 2, subIfds);
    std::vector<uint8_t> thumb(tw * th * 3, 128);
    TIFFWriteEncodedStrip(t, 0, thumb.data(), static_cast<tmsize_t>(thumb.size()));
    TIFFWriteDirectory(t);

    const int rw = 64, rh = 48;
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, rw);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, rh);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, 32803); // colour filter array
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rh);
    static const uint16_t repeat[2] = {2, 2};
    TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
    static const uint8_t pattern[4] = {0, 1, 1, 2};
    TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, pattern);
    std::vector<uint16_t> raw(rw * rh, 1000);
    TIFFWriteEncodedStrip(t, 0, raw.data(), static_cast<tmsize_t>(raw.size() * 2));
    TIFFWriteDirectory(t);

    // The preview's strip is the whole JPEG file, written as it is.
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, 1);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 64);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 48);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 48);
    TIFFWriteRawStrip(t, 0, const_cast<uint8_t*>(previewJpeg.data()), static_cast<tmsize_t>(previewJpeg.size()));
    TIFFWriteDirectory(t);
    TIFFClose(t);
    return true;
}

namespace {

// A pyenv or virtualenv earlier on PATH lacks the Debian packages' modules.
std::string systemPython()
{
    return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

} // namespace

bool runPython(const std::string& folder, const std::string& script)
{
    const std::string path = folder + "/script.py";
    if (!writeFile(path, std::vector<uint8_t>(script.begin(), script.end())))
        return false;
    return std::system(("cd '" + folder + "' && " + systemPython() + " '" + path + "'").c_str()) == 0;
}

bool havePythonModules(const std::string& modules)
{
    return run(systemPython() + " -c 'import " + modules + "'");
}

std::vector<double> readDoubles(const std::string& path)
{
    const std::vector<uint8_t> bytes = readFile(path);
    std::vector<double> values(bytes.size() / sizeof(double));
    if (!values.empty())
        std::memcpy(values.data(), bytes.data(), values.size() * sizeof(double));
    return values;
}

} // namespace testsupport
