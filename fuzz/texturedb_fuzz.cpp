// Texture database files: the header and tables of a database, every texture's data block
// fetched, and the same bytes imported as a TGA file and decoded.
#include "common/cpixelbuffer.h"
#include "texturesystem/ctexturedb.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// One file per process, rewritten for every input: the database reads from a path.
const std::string& inputPath()
{
    static const std::string path = [] {
        char folder[] = "/tmp/texturedb_fuzz.XXXXXX";
        if (!::mkdtemp(folder))
            std::abort();
        return std::string(folder) + "/input";
    }();
    return path;
}

void writeInput(const uint8_t* data, size_t size)
{
    FILE* file = std::fopen(inputPath().c_str(), "wb");
    if (!file)
        std::abort();
    if (size && std::fwrite(data, 1, size, file) != size)
        std::abort();
    std::fclose(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    writeInput(data, size);
    const CString path(inputPath().c_str());
    {
        auto db = std::make_shared<CTextureDb>();
        if (db->init(path) == CTextureDb::tdOk) {
            for (size_t i = 0; i < db->numTextures(); ++i) {
                const uint32_t hash = db->textureHashByOrd(i);
                (void)db->textureName(hash);
                (void)db->textureInfo(hash);
                const CPixelBuffer image = db->textureImage(hash);
                (void)image.isEmpty();
            }
        }
    }
    {
        auto db = std::make_shared<CTextureDb>();
        db->initVirtual();
        if (db->addTextureFromFile(path, "input") == CTextureDb::tdOk)
            (void)db->textureData(CString("input").hash());
    }
    return 0;
}
