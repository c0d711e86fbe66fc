// Image streams: the header reader and the loader, from a seekable stream and from one that
// cannot tell its length; a loaded image is written again and read back.
#include "zqimage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <streambuf>
#include <string>

namespace {

// A stream over bytes that can only be read forward: no length, no position.
class ForwardOnly : public std::streambuf {
public:
    ForwardOnly(const uint8_t* data, size_t size)
    {
        char* p = const_cast<char*>(reinterpret_cast<const char*>(data));
        setg(p, p, p + size);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        std::istringstream in(bytes);
        ZQImageInfo info;
        ZQI_DataFormat format = ZQIDF_None;
        if (!ZQImage::LoadHeader(in, info, format))
            return 0;
        // A stream that cannot tell its length is trusted with the memory its header asks
        // for; keep those runs to sizes a fuzzing process can hold.
        const int64_t claimed = static_cast<int64_t>(info.width) * info.height * 16;
        if (claimed <= (int64_t(64) << 20)) {
            ForwardOnly buffer(data, size);
            std::istream forward(&buffer);
            ZQImage image;
            image.Load(forward);
        }
    }
    std::istringstream in(bytes);
    ZQImage image;
    if (!image.Load(in))
        return 0;
    image.GetImageCRC(100);
    std::ostringstream out;
    if (!image.Save(out, ZQIC_None))
        std::abort();
    std::istringstream again(out.str());
    ZQImage back;
    back.SetMemAllocationPolicy(image.m_memAllocationPolicy);
    if (!back.Load(again))
        std::abort();
    std::ostringstream out2;
    if (!back.Save(out2, ZQIC_None) || out2.str() != out.str())
        std::abort();
    return 0;
}
