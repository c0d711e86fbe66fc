#include "texturesystem/ctexturesystem.h"

#include "common/cpixelbuffer.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "render/cgraphiccontext.h"

#include <mutex>

namespace {

constexpr const char* kTextureSystemSource = "src/texturesystem/ctexturesystem";

} // namespace

CTextureSystem::CTextureSystem() = default;

CTextureSystem::~CTextureSystem()
{
    m_databases.clear();
    {
        std::lock_guard<CMutex> guard(m_mutex);
        m_textures.clear();
    }
    m_slotDatabaseAdded.disconnect();
    m_slotDatabaseRemoved.disconnect();
}

bool CTextureSystem::init()
{
    std::shared_ptr<CListTextureDb> list = CListTextureDb::instance();
    if (!list)
        return true;
    m_slotDatabaseAdded = list->signal_databaseAdded().connect(this, &CTextureSystem::databaseAdded);
    m_slotDatabaseRemoved = list->signal_databaseRemoved().connect(this, &CTextureSystem::databaseRemoved);
    for (size_t i = 0; i < list->numDatabases(); ++i)
        if (std::shared_ptr<CTextureDb> db = list->database(i))
            addDatabase(db);
    return true;
}

void CTextureSystem::databaseAdded(const std::shared_ptr<CTextureDb>& db)
{
    if (db)
        addDatabase(db);
}

void CTextureSystem::databaseRemoved(const std::shared_ptr<CTextureDb>& db) { removeDatabase(db); }

bool CTextureSystem::addDatabase(const std::shared_ptr<CTextureDb>& db)
{
    if (!db)
        return false;
    const uint32_t key = db->fileName().hash();
    if (m_databases.count(key)) {
        triggerAssertion_u("texture database with file name already added in texture system",
                           QR_ASSERT_FUNCTION,
                           kTextureSystemSource, __LINE__);
        return false;
    }
    tagDatabase& record = m_databases[key];
    record.database = db;
    record.slotTextureAdded = db->signal_textureAdded().connect(this, &CTextureSystem::textureAdded);
    record.slotTextureRemoved = db->signal_textureRemoved().connect(this, &CTextureSystem::textureRemoved);
    record.slotTextureImageChanged =
        db->signal_textureImageChanged().connect(this, &CTextureSystem::textureImageChanged);
    for (size_t i = 0; i < db->numTextures(); ++i)
        textureAdded(db, db->textureHashByOrd(i));
    return true;
}

void CTextureSystem::removeDatabase(const std::shared_ptr<CTextureDb>& db)
{
    if (!db)
        return;
    auto found = m_databases.find(db->fileName().hash());
    if (found == m_databases.end())
        return;
    m_databases.erase(found);
    for (size_t i = 0; i < db->numTextures(); ++i)
        textureRemoved(db, db->textureHashByOrd(i));
}

void CTextureSystem::removeAllDatabases()
{
    m_databases.clear();
    std::lock_guard<CMutex> guard(m_mutex);
    m_textures.clear();
}

void CTextureSystem::textureAdded(const std::shared_ptr<CTextureDb>& db, uint32_t hash)
{
    std::lock_guard<CMutex> guard(m_mutex);
    if (!db || !db->existTexture(hash))
        return;
    if (m_textures.count(hash)) {
        // The database adopted first, or the code that created the texture first, keeps it.
        triggerAssertion_u("texture with name already added in texture system",
                           QR_ASSERT_FUNCTION,
                           kTextureSystemSource, __LINE__);
        return;
    }
    TEXTURE& entry = m_textures[hash];
    entry.database = db;
    entry.hash = hash;
}

void CTextureSystem::textureRemoved(const std::shared_ptr<CTextureDb>&, uint32_t hash)
{
    std::lock_guard<CMutex> guard(m_mutex);
    m_textures.erase(hash);
}

void CTextureSystem::textureImageChanged(const std::shared_ptr<CTextureDb>&, uint32_t hash)
{
    std::lock_guard<CMutex> guard(m_mutex);
    auto found = m_textures.find(hash);
    if (found != m_textures.end())
        found->second.texture = CTexture();
}

std::shared_ptr<CTextureDb> CTextureSystem::databaseByName(const CString& name) const
{
    for (const auto& [key, record] : m_databases)
        if (record.database && record.database->name() == name)
            return record.database;
    return nullptr;
}

bool CTextureSystem::existDatabaseWithName(const CString& name) const { return databaseByName(name) != nullptr; }

bool CTextureSystem::addTexture(uint32_t hash, const CTexture& texture)
{
    std::lock_guard<CMutex> guard(m_mutex);
    if (m_textures.count(hash))
        return false;
    TEXTURE& entry = m_textures[hash];
    entry.hash = hash;
    entry.texture = texture;
    return true;
}

bool CTextureSystem::existTextureWithHash(uint32_t hash) const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_textures.count(hash) != 0;
}

bool CTextureSystem::createNewTexture(CGraphicContext& context, uint32_t hash, const CSizex<int>& size,
                                      CTexture::TextureFormat format, bool powerOfTwo)
{
    if (existTextureWithHash(hash) || size.width() <= 0 || size.height() <= 0)
        return false;
    CPixelBuffer blank;
    const int bytes = CTexture::bytesPerPixel(format);
    if (!blank.create(size.width(), size.height(), bytes * 8, bytes))
        return false;
    CTexture texture(context);
    if (!texture.create(size, format, powerOfTwo) || !texture.setImage(blank))
        return false;
    return addTexture(hash, texture);
}

bool CTextureSystem::createTextureStorage(CGraphicContext& context, uint32_t hash, const CSizex<int>& size,
                                          CTexture::TextureFormat format, bool powerOfTwo)
{
    if (existTextureWithHash(hash) || size.width() <= 0 || size.height() <= 0)
        return false;
    CTexture texture(context);
    if (!texture.create(size, format, powerOfTwo))
        return false;
    return addTexture(hash, texture);
}

bool CTextureSystem::createNewTexture(CGraphicContext& context, uint32_t hash, const CPixelBuffer& image,
                                      bool powerOfTwo)
{
    if (existTextureWithHash(hash) || image.isEmpty() || image.width() <= 0 || image.height() <= 0)
        return false;
    CTexture texture(context);
    const CTexture::TextureFormat format = image.bpp() == 24 ? CTexture::tfRGB : CTexture::tfRGBA;
    if (!texture.create(image.size(), format, powerOfTwo) || !texture.setImage(image))
        return false;
    return addTexture(hash, texture);
}

void CTextureSystem::unloadTexure(uint32_t hash)
{
    std::lock_guard<CMutex> guard(m_mutex);
    auto found = m_textures.find(hash);
    if (found == m_textures.end())
        return;
    found->second.texture = CTexture();
    if (found->second.database.expired())
        m_textures.erase(found);
}

CTexture CTextureSystem::textureByName(CGraphicContext& context, const CString& name)
{
    return textureByHash(context, name.hash());
}

CTexture CTextureSystem::textureByHash(CGraphicContext& context, uint32_t hash)
{
    if (!context.isValid())
        return CTexture();
    std::lock_guard<CMutex> guard(m_mutex);
    auto found = m_textures.find(hash);
    if (found == m_textures.end())
        return CTexture();
    TEXTURE& entry = found->second;
    if (entry.texture.isValid())
        return entry.texture;
    std::shared_ptr<CTextureDb> db = entry.database.lock();
    if (!db || !db->existTexture(hash))
        return CTexture();
    const CPixelBuffer image = db->textureImage(hash);
    if (image.isEmpty())
        return CTexture();
    CTexture::TextureFormat format;
    if (image.bpp() == 24)
        format = CTexture::tfRGB;
    else if (image.bpp() == 32)
        format = CTexture::tfRGBA;
    else
        return CTexture();
    CTexture texture(context);
    // A texture that cannot be made is asked for again on the next use.
    if (!texture.create(image.size(), format, false) || !texture.setImage(image))
        return CTexture();
    entry.texture = texture;
    return texture;
}

CTextureDb::ImageInfo CTextureSystem::textureInfoByName(const CString& name) const
{
    return textureInfoByHash(name.hash());
}

CTextureDb::ImageInfo CTextureSystem::textureInfoByHash(uint32_t hash) const
{
    std::lock_guard<CMutex> guard(m_mutex);
    auto found = m_textures.find(hash);
    if (found == m_textures.end())
        return CTextureDb::ImageInfo();
    const TEXTURE& entry = found->second;
    if (std::shared_ptr<CTextureDb> db = entry.database.lock())
        return db->existTexture(hash) ? db->textureInfo(hash) : CTextureDb::ImageInfo();
    CTextureDb::ImageInfo info;
    if (entry.texture.isValid()) {
        info.width = uint32_t(entry.texture.width());
        info.height = uint32_t(entry.texture.height());
    }
    return info;
}

void CTextureSystem::resetTextures(bool forget)
{
    std::lock_guard<CMutex> guard(m_mutex);
    std::map<uint32_t, TEXTURE> old;
    old.swap(m_textures);
    for (auto& [hash, entry] : old) {
        if (forget && entry.texture.isValid())
            entry.texture.forgetTexture();
        entry.texture = CTexture();
        if (!entry.database.expired())
            m_textures.emplace(hash, std::move(entry));
    }
}

void CTextureSystem::onResetAllObjects() { resetTextures(false); }
void CTextureSystem::onForgetObjects() { resetTextures(true); }
