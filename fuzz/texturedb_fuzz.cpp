// Texture database files: the header and tables of a database, every texture's data block
// fetched, and the same bytes imported as a TGA file and decoded.
#include "common/cpixelbuffer.h"
#include "driver/scratchfile.h"
#include "texturesystem/ctexturedb.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One scratch file for the process, removed at its end: nothing is left in the
    // temporary folder.
    const CString path(fuzzsupport::writeScratch(data, size).c_str());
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
