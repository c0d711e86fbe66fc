#include "support/fonttestenv.h"

#include <QDir>
#include <QTemporaryDir>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace fonttest {

std::string ensureFontEnvironment()
{
    static const std::string status = []() -> std::string {
        for (const char* file : {kRobotoRegular, kDejaVuSans, kNotoCjkRegular})
            if (!std::ifstream(file))
                return std::string("font file missing (install fonts-roboto, fonts-dejavu-core, fonts-noto-cjk): ")
                       + file;
        static QTemporaryDir folder;
        if (!folder.isValid())
            return "no temporary folder for the fontconfig file";
        const std::string base = folder.path().toStdString();
        const std::string conf = base + "/fonts.conf";
        std::ofstream out(conf);
        out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
            << "  <dir>/usr/share/fonts/truetype/roboto</dir>\n"
            << "  <dir>/usr/share/fonts/truetype/dejavu</dir>\n"
            << "  <dir>/usr/share/fonts/opentype/noto</dir>\n"
            << "  <cachedir>" << base << "/cache</cachedir>\n</fontconfig>\n";
        if (!out)
            return "cannot write " + conf;
        out.close();
        setenv("FONTCONFIG_FILE", conf.c_str(), 1);
        return std::string();
    }();
    return status;
}

std::string runCommand(const std::string& command)
{
    // The reference tools (hb-view, hb-shape) read their text arguments in the locale's
    // encoding; the tests' texts are UTF-8, whatever locale the test program runs in.
    const std::string utf8 = "export LC_ALL=C.UTF-8; " + command;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(utf8.c_str(), "r"), pclose);
    if (!pipe)
        return std::string();
    std::string output;
    std::array<char, 4096> buffer {};
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0)
        output.append(buffer.data(), n);
    return output;
}

} // namespace fonttest
