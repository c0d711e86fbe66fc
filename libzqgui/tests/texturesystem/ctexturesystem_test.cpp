// The texture system of a real OpenGL 2 context under Xvfb: database textures uploaded on
// first use and read back from the GPU, the databases' changes followed, textures created by
// code, unloading and resets, and the graphic context's services built on it.

#include "2d/cdraw2d.h"
#include "common/cpixelbuffer.h"
#include "render/cbatchrenderer.h"
#include "render/cshadersystem.h"
#include "support/guitestlog.h"
#include "support/ogl2backendfixture.h"
#include "texturesystem/ctexturesystem.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

CPixelBuffer texturePattern(int width, int height, int channels, int seed)
{
    CPixelBuffer image;
    image.create(width, height, channels * 8, channels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * channels; ++x)
            // Opaque where there is alpha, so nothing depends on blending.
            image.scanline(y)[x] = channels == 4 && x % 4 == 3 ? 255 : uint8_t(seed + x * 9 + y * 31);
    return image;
}

Bytes bytesOf(const CPixelBuffer& image)
{
    const auto* p = static_cast<const uint8_t*>(image.data().getData());
    return Bytes(p, p + image.data().getSize());
}

class TextureSystemGl : public Ogl2Backend
{
protected:
    void SetUp() override
    {
        Ogl2Backend::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        memory = std::make_shared<CTextureDb>();
        ASSERT_EQ(memory->initVirtual(), CTextureDb::tdOk);
        ASSERT_EQ(memory->addTextureFromData("rgba", texturePattern(5, 3, 4, 1)), CTextureDb::tdOk);
        ASSERT_EQ(memory->addTextureFromData("rgb", texturePattern(3, 2, 3, 7)), CTextureDb::tdOk);
        ASSERT_TRUE(system().addDatabase(memory));
    }
    void TearDown() override
    {
        if (gc)
            system().removeAllDatabases();
        Ogl2Backend::TearDown();
    }

    CTextureSystem& system() { return gc->textureSystem(); }

    // The texture's pixels as the GPU holds them, first uploaded row first, in the texture's
    // own channel count: read through a frame buffer it is attached to.
    Bytes readBack(CTexture texture, int channels)
    {
        CFrameBuffer frameBuffer(*gc);
        frameBuffer.setColorBuffer(texture);
        frameBuffer.setActive();
        const int w = texture.width(), h = texture.height();
        std::vector<uint8_t> rgba(size_t(w) * h * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        frameBuffer.reset();
        target->bind();
        Bytes out;
        for (size_t i = 0; i < rgba.size(); i += 4)
            out.insert(out.end(), rgba.begin() + long(i), rgba.begin() + long(i) + channels);
        return out;
    }

    std::shared_ptr<CTextureDb> memory;
};

} // namespace

TEST_F(TextureSystemGl, DatabaseTexturesUploadOnFirstUseAndReadBackExactly)
{
    EXPECT_TRUE(system().existTextureWithHash(CString("rgba").hash()));
    for (const auto& [name, channels] : {std::pair<const char*, int>("rgba", 4), std::pair<const char*, int>("rgb", 3)}) {
        SCOPED_TRACE(name);
        const CTexture texture = system().textureByName(*gc, name);
        ASSERT_TRUE(texture.isValid());
        const CPixelBuffer source = memory->textureImage(CString(name).hash());
        EXPECT_EQ(texture.width(), source.width());
        EXPECT_EQ(texture.height(), source.height());
        EXPECT_EQ(readBack(texture, channels), bytesOf(source));
        // Later look-ups share the one GL texture.
        EXPECT_EQ(system().textureByName(*gc, name).provider(), texture.provider());
    }
    const CTextureDb::ImageInfo info = system().textureInfoByName("rgb");
    EXPECT_EQ(info.width, 3u);
    EXPECT_EQ(info.numChannels, 3);

    // A name nobody has: an empty texture and no entry; an invalid context gets nothing.
    EXPECT_FALSE(system().textureByName(*gc, "nothing").isValid());
    EXPECT_FALSE(system().existTextureWithHash(CString("nothing").hash()));
    CGraphicContext invalid;
    EXPECT_FALSE(system().textureByName(invalid, "rgba").isValid());
}

TEST_F(TextureSystemGl, DatabaseChangesReachTheTextures)
{
    const CTexture before = system().textureByName(*gc, "rgba");
    ASSERT_TRUE(before.isValid());
    const CPixelBuffer replaced = texturePattern(2, 2, 4, 99);
    ASSERT_EQ(memory->setTextureImage("rgba", replaced), CTextureDb::tdOk);
    const CTexture after = system().textureByName(*gc, "rgba");
    ASSERT_TRUE(after.isValid());
    EXPECT_NE(after.provider(), before.provider());
    EXPECT_EQ(readBack(after, 4), bytesOf(replaced));

    ASSERT_EQ(memory->addTextureFromData("late", texturePattern(1, 1, 4, 3)), CTextureDb::tdOk);
    EXPECT_TRUE(system().textureByName(*gc, "late").isValid());
    ASSERT_EQ(memory->removeTextureFromDb("late"), CTextureDb::tdOk);
    EXPECT_FALSE(system().existTextureWithHash(CString("late").hash()));
    EXPECT_FALSE(system().textureByName(*gc, "late").isValid());
}

TEST_F(TextureSystemGl, TheFirstHolderOfANameKeepsIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const CString path = CString((dir.path().toStdString() + "/second.tdb").c_str());
    {
        CTextureDb writer;
        ASSERT_EQ(writer.init(path, CTextureDb::omCreate), CTextureDb::tdOk);
        ASSERT_EQ(writer.addTextureFromData("rgba", texturePattern(7, 7, 4, 50)), CTextureDb::tdOk);
        ASSERT_EQ(writer.addTextureFromData("own", texturePattern(2, 2, 4, 60)), CTextureDb::tdOk);
        ASSERT_EQ(writer.flush(), CTextureDb::tdOk);
    }
    auto second = std::make_shared<CTextureDb>();
    ASSERT_EQ(second->init(path), CTextureDb::tdOk);
    second->setName("second");
    GuiTestLog log;
    ASSERT_TRUE(system().addDatabase(second));
    EXPECT_EQ(log.count("texture with name already added in texture system"), 1u);
    EXPECT_EQ(system().textureByName(*gc, "rgba").width(), 5) << "the database adopted first provides it";
    EXPECT_EQ(system().textureByName(*gc, "own").width(), 2);
    EXPECT_EQ(system().databaseByName("second"), second);
    EXPECT_FALSE(system().existDatabaseWithName("third"));

    // Adopted twice, or a second memory-only database: reported and ignored.
    EXPECT_FALSE(system().addDatabase(second));
    auto otherMemory = std::make_shared<CTextureDb>();
    otherMemory->initVirtual();
    EXPECT_FALSE(system().addDatabase(otherMemory));
    EXPECT_EQ(log.count("texture database with file name already added in texture system"), 2u);

    // Forgetting a database forgets its textures, including the one it shares by name.
    system().removeDatabase(second);
    EXPECT_FALSE(system().existTextureWithHash(CString("own").hash()));
}

TEST_F(TextureSystemGl, CreatedTexturesUnloadingAndResets)
{
    const uint32_t created = CString("created").hash();
    const CPixelBuffer image = texturePattern(64, 32, 4, 5);
    EXPECT_FALSE(system().createNewTexture(*gc, created, CSizex<int>(0, 8), CTexture::tfRGBA, false));
    EXPECT_FALSE(system().existTextureWithHash(created));
    ASSERT_TRUE(system().createNewTexture(*gc, created, image, false));
    EXPECT_FALSE(system().createNewTexture(*gc, created, image, false)) << "the hash is taken";
    EXPECT_FALSE(system().addTexture(CString("rgba").hash(), CTexture(*gc))) << "a database holds that name";
    const CTextureDb::ImageInfo info = system().textureInfoByHash(created);
    EXPECT_EQ(info.width, 64u);
    EXPECT_EQ(info.height, 32u);
    EXPECT_EQ(info.bytesPerLine, 0u);
    EXPECT_EQ(readBack(system().textureByHash(*gc, created), 4), bytesOf(image));
    const uint32_t blank = CString("blank").hash();
    ASSERT_TRUE(system().createNewTexture(*gc, blank, CSizex<int>(4, 2), CTexture::tfRGB, false));
    EXPECT_EQ(readBack(system().textureByHash(*gc, blank), 3), Bytes(4 * 2 * 3, 0));
    // Storage alone: its size is kept, the hash taken, and what is written reads back.
    const uint32_t storage = CString("storage").hash();
    EXPECT_FALSE(system().createTextureStorage(*gc, storage, CSizex<int>(8, 0), CTexture::tfRGBA, false));
    ASSERT_TRUE(system().createTextureStorage(*gc, storage, CSizex<int>(64, 32), CTexture::tfRGBA, false));
    EXPECT_FALSE(system().createTextureStorage(*gc, storage, CSizex<int>(64, 32), CTexture::tfRGBA, false));
    EXPECT_FALSE(system().createTextureStorage(*gc, blank, CSizex<int>(4, 2), CTexture::tfRGB, false));
    CTexture written = system().textureByHash(*gc, storage);
    ASSERT_TRUE(written.setSubImage(0, image, 0, 0));
    EXPECT_EQ(readBack(written, 4), bytesOf(image));
    system().unloadTexure(storage);

    // Unloading a created texture forgets it; a database texture stays and reloads.
    system().unloadTexure(created);
    EXPECT_FALSE(system().existTextureWithHash(created));
    const CTexture loaded = system().textureByName(*gc, "rgb");
    system().unloadTexure(CString("rgb").hash());
    EXPECT_TRUE(system().existTextureWithHash(CString("rgb").hash()));
    const CTexture reloaded = system().textureByName(*gc, "rgb");
    ASSERT_TRUE(reloaded.isValid());
    EXPECT_NE(reloaded.provider(), loaded.provider());

    for (bool forget : {false, true}) {
        SCOPED_TRACE(forget ? "forget" : "reset");
        ASSERT_TRUE(system().createNewTexture(*gc, created, image, false));
        const CTexture old = system().textureByName(*gc, "rgba");
        forget ? system().onForgetObjects() : system().onResetAllObjects();
        EXPECT_FALSE(system().existTextureWithHash(created));
        const CTexture fresh = system().textureByName(*gc, "rgba");
        ASSERT_TRUE(fresh.isValid());
        EXPECT_NE(fresh.provider(), old.provider());
        EXPECT_EQ(readBack(fresh, 4), bytesOf(memory->textureImage(CString("rgba").hash())));
    }
}

TEST_F(TextureSystemGl, ContextServicesAndFrameBuffersByName)
{
    CGraphicContext first, second;
    EXPECT_EQ(&first.textureSystem(), &second.textureSystem());
    EXPECT_EQ(&first.fontCache(), &second.fontCache());
    EXPECT_EQ(&first.shaderSystem(), &second.shaderSystem());
    EXPECT_NE(&gc->textureSystem(), &first.textureSystem());

    CShaderSystem shaders;
    ASSERT_TRUE(shaders.addShader("plain", "void main() {}", "void main() {}"));
    EXPECT_TRUE(gc->shaderSystemIsEmpty());
    first.setShaderSystem(shaders);
    EXPECT_TRUE(first.shaderSystemIsEmpty());
    gc->setShaderSystem(shaders);
    EXPECT_FALSE(gc->shaderSystemIsEmpty());
    EXPECT_TRUE(gc->shaderSystem().existShader("plain"));
    gc->setShaderSystem(gc->shaderSystem());
    EXPECT_TRUE(gc->shaderSystem().existShader("plain"));

    // A frame buffer draws into the texture filed under a name.
    ASSERT_TRUE(system().createNewTexture(*gc, CString("canvas").hash(), CSizex<int>(8, 4), CTexture::tfRGBA, false));
    CFrameBuffer frameBuffer(*gc);
    frameBuffer.setColorBuffer(*gc, "canvas");
    frameBuffer.setActive();
    EXPECT_EQ(gc->windowSize(), CSizex<float>(8, 4));
    gc->clear(CColorf(1, 0, 0, 1));
    frameBuffer.reset();
    target->bind();
    Bytes red;
    for (int i = 0; i < 32; ++i)
        red.insert(red.end(), {255, 0, 0, 255});
    EXPECT_EQ(readBack(system().textureByName(*gc, "canvas"), 4), red);

    // Dropping the context's data drops the textures; database ones come back on use.
    const CTexture before = system().textureByName(*gc, "rgba");
    gc->destroyData();
    EXPECT_FALSE(system().existTextureWithHash(CString("canvas").hash()));
    gc->createStandardObjects();
    const CTexture after = system().textureByName(*gc, "rgba");
    ASSERT_TRUE(after.isValid());
    EXPECT_NE(after.provider(), before.provider());
}

// 2D drawing finds a database texture by name, at once and through a batch.
TEST_F(TextureSystemGl, DrawingFindsDatabaseTexturesByName)
{
    // 2 x 2: top row red, green; bottom row blue, white.
    const unsigned char bytes[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    ASSERT_EQ(memory->addTextureFromData("quad", CPixelBuffer(2, 2, 24, 6, 3, CByteArrayRef(bytes, 12))),
              CTextureDb::tdOk);
    for (bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "batched" : "at once");
        gc->clear(CColorf(0, 0, 0, 1));
        CBatchRenderer batch;
        const CBatchRenderer::SEQUENCE sequence =
            CDraw2D::drawTexture(*gc, 0, 0, 64, 64, CString("quad"), CColorf(1, 1, 1, 1), batched ? &batch : nullptr);
        if (batched) {
            batch.makeBuffers(*gc);
            batch.bind(*gc);
            batch.renderGeometry(*gc, std::vector<CBatchRenderer::SEQUENCE> {sequence});
            batch.unbind(*gc);
        }
        EXPECT_TRUE(near(pixelAtTop(4, 4), {255, 0, 0, 255}, 8));
        EXPECT_TRUE(near(pixelAtTop(60, 4), {0, 255, 0, 255}, 8));
        EXPECT_TRUE(near(pixelAtTop(4, 60), {0, 0, 255, 255}, 8));
        EXPECT_TRUE(near(pixelAtTop(60, 60), {255, 255, 255, 255}, 8));
    }
}
