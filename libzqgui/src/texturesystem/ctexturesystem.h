#pragma once
// CTextureSystem: where one graphic context finds a GL texture by the hash of its name. It
// mirrors the textures of every database in the process-wide list, uploads them on first
// use, follows the databases' changes, and also keeps textures that drawing code creates
// under a hash of its own choosing.

#include "render/cgpuobjects.h"
#include "texturesystem/ctexturedb.h"

#include <map>

class CGraphicContext;
class CPixelBuffer;

class CTextureSystem
{
public:
    struct tagDatabase
    {
        std::shared_ptr<CTextureDb> database;
        CSlot slotTextureAdded;
        CSlot slotTextureRemoved;
        CSlot slotTextureImageChanged;
    };
    struct TEXTURE
    {
        std::weak_ptr<CTextureDb> database;
        uint32_t hash = 0;
        CTexture texture;
    };

    CTextureSystem();
    ~CTextureSystem();
    CTextureSystem(const CTextureSystem&) = delete;
    CTextureSystem& operator=(const CTextureSystem&) = delete;

    bool init();
    void databaseAdded(const std::shared_ptr<CTextureDb>& db);
    void databaseRemoved(const std::shared_ptr<CTextureDb>& db);
    bool addDatabase(const std::shared_ptr<CTextureDb>& db);
    void removeDatabase(const std::shared_ptr<CTextureDb>& db);
    void removeAllDatabases();

    void textureAdded(const std::shared_ptr<CTextureDb>& db, uint32_t hash);
    void textureRemoved(const std::shared_ptr<CTextureDb>& db, uint32_t hash);
    void textureImageChanged(const std::shared_ptr<CTextureDb>& db, uint32_t hash);

    std::shared_ptr<CTextureDb> databaseByName(const CString& name) const;
    bool existDatabaseWithName(const CString& name) const;

    bool addTexture(uint32_t hash, const CTexture& texture);
    bool existTextureWithHash(uint32_t hash) const;
    bool createNewTexture(CGraphicContext& context, uint32_t hash, const CSizex<int>& size,
                          CTexture::TextureFormat format, bool powerOfTwo);
    bool createNewTexture(CGraphicContext& context, uint32_t hash, const CPixelBuffer& image, bool powerOfTwo);
    // Like the blank texture above without clearing it: its texels are undefined until written.
    // For a texture whose drawn parts are all written before they are drawn (an atlas), where
    // a cleared upload of the whole texture would cost as much as filling it.
    bool createTextureStorage(CGraphicContext& context, uint32_t hash, const CSizex<int>& size,
                              CTexture::TextureFormat format, bool powerOfTwo);
    // (The name is kept as the callers know it.)
    void unloadTexure(uint32_t hash);

    CTexture textureByName(CGraphicContext& context, const CString& name);
    CTexture textureByHash(CGraphicContext& context, uint32_t hash);
    CTextureDb::ImageInfo textureInfoByName(const CString& name) const;
    CTextureDb::ImageInfo textureInfoByHash(uint32_t hash) const;

    void onResetAllObjects();
    void onForgetObjects();

private:
    void resetTextures(bool forget);

    std::map<uint32_t, tagDatabase> m_databases;
    std::map<uint32_t, TEXTURE> m_textures;
    mutable CMutex m_mutex;
    CSlot m_slotDatabaseAdded;
    CSlot m_slotDatabaseRemoved;
};
