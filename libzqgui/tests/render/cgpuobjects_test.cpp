// GPU handles: inert without a backend object, texture providers handed back by the last
// handle, primitives-array entries, blend defaults.
#include "render/cgpuobjects.h"
#include "support/fakeproviders.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

TEST(GpuHandles, HandlesOnAnInvalidContextAreInert)
{
    CGraphicContext invalid;
    CTexture texture(invalid);
    EXPECT_FALSE(texture.isValid());
    EXPECT_EQ(texture.width(), 0);
    EXPECT_FALSE(texture.create(CSizex<int>(4, 4), CTexture::tfRGBA, true));
    CPixelBuffer pixels;
    ASSERT_TRUE(pixels.create(1, 1, 32, 4));
    EXPECT_FALSE(texture.setImage(pixels));

    CGlProgram program(invalid);
    EXPECT_FALSE(program.isValid());
    EXPECT_FALSE(program.loadShaderFromFile(CGlProgram::stVertex, "/nonexistent.vsh"));
    EXPECT_EQ(program.attributeLocation("position"), -1);
    EXPECT_EQ(program.uniformLocation("tint"), -1);
    EXPECT_FALSE(CFrameBuffer(invalid).isValid());

    CVertexBuffer buffer;
    EXPECT_EQ(buffer.bufferType(), CVertexBuffer::btNone);
    EXPECT_EQ(buffer.indexDataType(), vdtUnsignedShort);
    buffer.bind();
    EXPECT_FALSE(CVertexArray(invalid).isValid());
}

TEST(GpuHandles, OnlyTheLastTextureHandleGivesItsProviderBack)
{
    FakeCalls calls;
    auto provider = std::make_shared<FakeGcProvider>(&calls);
    CGraphicContext gc(provider);
    {
        CTexture texture(gc);
        EXPECT_FALSE(texture.setImage(CPixelBuffer())) << "an empty buffer is refused";
        CPixelBuffer pixels;
        ASSERT_TRUE(pixels.create(1, 1, 32, 4));
        EXPECT_TRUE(texture.setImage(pixels));
        EXPECT_EQ(calls.count("setImage 0"), 1);
        {
            CTexture copy = texture;
        }
        EXPECT_EQ(calls.count("destroyTexture"), 0);
    }
    EXPECT_EQ(calls.count("destroyTexture"), 1);
}

TEST(GpuHandles, PowerOfTwoStorageAndTexCoordScaling)
{
    FakeCalls calls;
    auto provider = std::make_shared<FakeGcProvider>(&calls);
    CGraphicContext gc(provider);
    auto texture = std::static_pointer_cast<FakeTextureProvider>(provider->createTextureProvider());
    EXPECT_EQ(texture->nextPowerOf2(0), 1);
    EXPECT_EQ(texture->nextPowerOf2(1), 1);
    EXPECT_EQ(texture->nextPowerOf2(100), 128);
    EXPECT_EQ(texture->nextPowerOf2(128), 128);
    EXPECT_EQ(texture->nextPowerOf2(513), 1024);

    ASSERT_TRUE(texture->create(CSizex<int>(300, 200), CTexture::tfRGB, true));
    EXPECT_EQ(texture->potWidth(), 512);
    EXPECT_EQ(texture->potHeight(), 256);
    EXPECT_FLOAT_EQ(texture->scaleX(), 0.5859375f);
    EXPECT_FLOAT_EQ(texture->scaleY(), 0.78125f);
    EXPECT_FALSE(texture->isPowerOfTwo());
    CVector2<float> coord(1.0f, 1.0f);
    texture->prepareTexCoord(coord);
    EXPECT_FLOAT_EQ(coord.x, 0.5859375f);

    EXPECT_FALSE(texture->calckTextureSize(CSizex<int>(5000, 10)));
    EXPECT_FALSE(texture->calckTextureSize(CSizex<int>(0, 10)));
    EXPECT_EQ(texture->potWidth(), 512) << "a refused size changes nothing";

    ASSERT_TRUE(texture->create(CSizex<int>(256, 256), CTexture::tfRGB, true));
    EXPECT_TRUE(texture->isPowerOfTwo());
    CVector2<float> unchanged(0.5f, 0.5f);
    texture->prepareTexCoord(unchanged);
    EXPECT_FLOAT_EQ(unchanged.x, 0.5f);

    std::weak_ptr<FakeGcProvider> weak = provider;
    gc = CGraphicContext();
    provider.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(texture->calckTextureSize(CSizex<int>(8, 8))) << "the context provider is gone";
}

TEST(GpuHandles, PrimitivesArrayKeepsFirstSetOrderAndSixteenEntries)
{
    CPrimitivesArray array;
    const CVector2<float> positions[3] = {};
    const CVector4<float> colours[3] = {};
    const CVector2<float> other[3] = {};
    array.setAttributes(aiPosition, positions, 0);
    array.setAttributes(aiColor, colours, 16);
    array.setAttributes(aiPosition, other, 8);
    array.setAttributes(aiNone, positions, 0);
    array.setAttributes(static_cast<AttributeIndex>(5), positions, 0);
    auto data = array.data();
    ASSERT_EQ(data->count, 2u);
    EXPECT_EQ(data->entries[0].pointer, other);
    EXPECT_EQ(data->entries[0].stride, 8);
    EXPECT_EQ(data->entries[1].size, 4);
    EXPECT_EQ(data->attributeOfEntry[1], aiColor);

    // A constant attribute keeps its value apart from the pointer a backend reads.
    array.setAttribute(aiTexCoord, CVector4<float>(1, 2, 3, 4));
    const auto& constant = data->entries[size_t(data->entryOfAttribute[aiTexCoord])];
    EXPECT_TRUE(constant.isConstant);
    EXPECT_EQ(constant.pointer, nullptr);
    EXPECT_FLOAT_EQ(constant.constant.z(), 3.0f);

    array.clear();
    EXPECT_EQ(array.data()->count, 0u);
    EXPECT_EQ(data->count, 3u) << "an old holder keeps its data";
}

TEST(GpuHandles, BlendModeDefaults)
{
    const CBlendMode mode;
    EXPECT_TRUE(mode.isBlendEnabled());
    EXPECT_EQ(mode.blendFunctionSrc(), CBlendMode::bfSrcAlpha);
    EXPECT_EQ(mode.blendFunctionDest(), CBlendMode::bfOneMinusSrcAlpha);
    EXPECT_EQ(mode.blendFunctionSrcAlpha(), CBlendMode::bfOne);
    EXPECT_EQ(mode.blendFunctionDestAlpha(), CBlendMode::bfOneMinusSrcAlpha);
}

TEST(GpuHandles, ProgramLoadsShaderFilesAsUtf8AndRefusesMissingOnes)
{
    FakeCalls calls;
    auto provider = std::make_shared<FakeGcProvider>(&calls);
    CGraphicContext gc(provider);
    CGlProgram program(gc);
    ASSERT_TRUE(program.isValid());
    auto* fake = static_cast<FakeProgramProvider*>(program.provider().get());

    std::string path = (std::filesystem::temp_directory_path() / "zqgui_shaderXXXXXX").string();
    const int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    FILE* f = fdopen(fd, "wb");
    ASSERT_NE(f, nullptr);
    const char text[] = "// \xc3\xa9t\xc3\xa9\nvoid main() {}\n";
    std::fwrite(text, 1, sizeof(text) - 1, f);
    std::fclose(f);
    EXPECT_TRUE(program.loadShaderFromFile(CGlProgram::stFragment, CString(path.c_str())));
    std::filesystem::remove(path);
    ASSERT_EQ(fake->loaded.size(), 1u);
    EXPECT_EQ(fake->loaded[0], std::string("1:") + text);

    EXPECT_FALSE(program.loadShaderFromFile(CGlProgram::stVertex, CString(path.c_str())));
    EXPECT_EQ(fake->loaded.size(), 1u) << "a missing file never reaches the backend";
    EXPECT_EQ(program.attributeLocation("position"), 7);
    EXPECT_EQ(program.uniformLocation("tint"), 9);

    // A current program is stored by the context and handed to the backend.
    gc.setCurrentProgram(program);
    EXPECT_EQ(gc.currentProgram().provider(), program.provider());
    EXPECT_EQ(calls.count("setGlProgram"), 1);
    gc.resetCurrentProgram();
    EXPECT_FALSE(gc.currentProgram().isValid());
}
