#include "support/magickframe.h"

#include "core/cbytearray.h"
#include "support/prefsupport.h"

namespace qrtest {

ZQImageFile magickFrame(int width, int height, const CSizex<int>& out, const std::vector<std::string>& drawing,
                        std::string* why)
{
    std::vector<std::string> argv{"convert", "-size", std::to_string(width) + "x" + std::to_string(height)};
    argv.insert(argv.end(), drawing.begin(), drawing.end());
    argv.insert(argv.end(), {"-depth", "8", "rgb:-"});
    const ProgramResult made = runProgram(argv);
    ZQImageFile frame;
    if (!made.ok || made.output.size() != size_t(out.width()) * size_t(out.height()) * 3) {
        if (why)
            *why = "ImageMagick's convert did not make the frame: " + made.output.substr(0, 200);
        return frame;
    }
    frame.load(CByteArray(made.output.data(), made.output.size()), ZQImageFile::ffRawPixels, out, nullptr);
    return frame;
}

} // namespace qrtest
