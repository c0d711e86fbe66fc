#pragma once
// Real JPEG pictures for tests, made and decoded with libjpeg-turbo's command-line tools
// (cjpeg, djpeg) in a scratch folder. Tests skip when the tools are missing.

#include "qrtestpaths.h"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qrtest {

class JpegTools
{
public:
    JpegTools()
    {
        m_dir = testpaths::makeTempFolder("qr_jpegtools_");
    }
    ~JpegTools()
    {
        std::error_code ec;
        if (!m_dir.empty()) {
            std::filesystem::remove_all(m_dir, ec);
        }
    }
    JpegTools(const JpegTools&) = delete;
    JpegTools& operator=(const JpegTools&) = delete;

    static bool available() { return run("command -v cjpeg") && run("command -v djpeg"); }

    // A picture of the given size with gradients and edges, compressed by cjpeg; empty on
    // failure. A `phase` moves the squares, so pictures of one size can differ; with
    // `fullChroma` the colours are not subsampled, so that decoders agree within rounding.
    std::vector<uint8_t> makeJpeg(int width, int height, int quality = 85, int phase = 0, bool fullChroma = false)
    {
        std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                ppm += char(uint8_t(x * 255 / (width > 1 ? width - 1 : 1)));
                ppm += char(uint8_t(y * 255 / (height > 1 ? height - 1 : 1)));
                ppm += char((((x + phase) / 16 + y / 16) % 2) ? 220 : 30);
            }
        }
        const std::string in = path("in.ppm");
        const std::string out = path("out.jpg");
        write(in, std::vector<uint8_t>(ppm.begin(), ppm.end()));
        const std::string sampling = fullChroma ? " -sample 1x1" : "";
        if (!run("cjpeg -quality " + std::to_string(quality) + sampling + " -outfile '" + out + "' '" + in + "'")) {
            return {};
        }
        return read(out);
    }

    // The pixels djpeg decodes from the bytes (a PPM file); empty when djpeg refuses them.
    std::vector<uint8_t> decode(const std::vector<uint8_t>& jpeg)
    {
        const std::string in = path("dec.jpg");
        const std::string out = path("dec.ppm");
        write(in, jpeg);
        std::error_code ec;
        std::filesystem::remove(out, ec);
        if (!run("djpeg -pnm -outfile '" + out + "' '" + in + "'")) {
            return {};
        }
        return read(out);
    }

private:
    static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
    std::string path(const char* name) const { return m_dir + "/" + name; }
    static void write(const std::string& file, const std::vector<uint8_t>& bytes)
    {
        std::ofstream o(file, std::ios::binary | std::ios::trunc);
        o.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    static std::vector<uint8_t> read(const std::string& file)
    {
        std::ifstream i(file, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(i)), std::istreambuf_iterator<char>());
    }

    std::string m_dir;
};

} // namespace qrtest
