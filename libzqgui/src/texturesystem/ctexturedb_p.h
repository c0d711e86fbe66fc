#pragma once
// The persistence half of a texture database: opening and reading the file's tables,
// fetching one texture's pixels on demand, the edit set, the write-back, and the two
// formats that feed it (TGA files and the image records of textures given in memory).

#include "texturesystem/ctexturedb.h"

#include <map>

class CIODevice;

// The 18-byte header of a TGA file, in file order.
struct TARGAHEADER
{
    uint8_t idLength = 0;
    uint8_t colorMapType = 0;
    uint8_t imageType = 0;
    uint16_t colorMapOrigin = 0;
    uint16_t colorMapLength = 0;
    uint8_t colorMapDepth = 0;
    uint16_t xOrigin = 0;
    uint16_t yOrigin = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t bitsPerPixel = 0;
    uint8_t descriptor = 0;
};

class CTextureDataBasePrivate
{
public:
    enum Storage : uint32_t {
        stNone = 0,
        stSource = 1,
        stDatabase = 2,
    };
    enum SourceKind : uint32_t {
        skNone = 0,
        skTga = 1,
        skImageRecord = 2,
    };

    struct TextureData
    {
        CString name;
        CTextureDb::ImageInfo info;
        uint32_t storage = stNone;
        std::shared_ptr<CIODevice> device;
        uint32_t sourceKind = skNone;
        uint32_t offset = 0;
    };
    using Textures = std::map<uint32_t, TextureData>;

    static constexpr uint32_t kVersion1300 = 0x1300;
    static constexpr uint32_t kVersion1400 = 0x1400;
    static constexpr uint32_t kImageRecordMagic = 0x474D49;

    CTextureDb::Errors initialize(const CString& path, CTextureDb::OpenMode mode);
    CTextureDb::Errors initialize1300();
    CTextureDb::Errors initialize1400();
    CTextureDb::Errors initializeVirtual();
    CTextureDb::Errors flush();
    bool imageData(uint32_t hash, CByteArray& out);
    void createEditInformation();

    bool readTgaHeader(const std::shared_ptr<CIODevice>& device, TARGAHEADER& header) const;
    bool imageDataFromTga(const std::shared_ptr<CIODevice>& device, CByteArray& out) const;
    bool imageInfoFromTga(const std::shared_ptr<CIODevice>& device, CTextureDb::ImageInfo& info) const;
    bool imageInfoFromBmp(const std::shared_ptr<CIODevice>&, CTextureDb::ImageInfo&) const { return false; }

    bool writeImgFile(const std::shared_ptr<CIODevice>& device, const CTextureDb::ImageInfo& info,
                      const CByteArrayRef& data) const;
    bool imageDataFromImg(const std::shared_ptr<CIODevice>& device, CByteArray& out) const;
    bool imageInfoFromImg(const std::shared_ptr<CIODevice>& device, CTextureDb::ImageInfo& info) const;

    // The current set: the edit set in edit mode, else the stored set.
    Textures& textures() { return m_editInfo ? m_editTextures : m_textures; }
    const Textures& textures() const { return m_editInfo ? m_editTextures : m_textures; }
    std::vector<uint32_t>& order() { return m_editInfo ? m_editOrder : m_order; }
    const std::vector<uint32_t>& order() const { return m_editInfo ? m_editOrder : m_order; }

    CString m_fileName;
    CString m_name;
    std::shared_ptr<CIODevice> m_device;
    bool m_canEdit = false;
    bool m_editInfo = false;
    bool m_virtual = false;
    Textures m_textures;
    std::vector<uint32_t> m_order;
    Textures m_editTextures;
    std::vector<uint32_t> m_editOrder;
    mutable CMutex m_mutex;
    CTextureDb::Signal m_signalTextureAdded;
    CTextureDb::Signal m_signalTextureRemoved;
    CTextureDb::Signal m_signalTextureImageChanged;

private:
    CTextureDb::Errors readTables(uint32_t recordSize);
    bool readBlock(const std::shared_ptr<CIODevice>& device, uint32_t offset, CByteArray& out) const;
};
