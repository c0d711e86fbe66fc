// Image streams: the header reader and the loader, from a seekable stream and from one that
// cannot tell its length; a loaded image is written again and read back.
#include "zqimage.h"
#include "zqimagelist.h"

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

// Pixel memory a run may take: a stream that cannot tell its length, or one that holds no
// pixels at all, is trusted with the memory its header asks for; keep those to sizes a
// fuzzing process can hold.
constexpr int64_t kMaxClaimedBytes = int64_t(4) << 20;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A small pool, so its reuse and eviction run too without holding gigabytes.
    static const bool smallPool = (ZQIList().m_cacheLimit = 16u << 20, true);
    (void)smallPool;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        std::istringstream in(bytes);
        ZQImageInfo info;
        ZQI_DataFormat format = ZQIDF_None;
        if (!ZQImage::LoadHeader(in, info, format))
            return 0;
        if (static_cast<int64_t>(info.width) * info.height * 16 <= kMaxClaimedBytes) {
            ForwardOnly buffer(data, size);
            std::istream forward(&buffer);
            ZQImage image;
            image.Load(forward);
        }
    }
    std::istringstream in(bytes);
    ZQImage image;
    if (!image.Load(in) || static_cast<int64_t>(image.m_stride) * image.m_height > kMaxClaimedBytes)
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
