#pragma once
// Test helpers of the image saver: a controller set stand-in, real JPEG and TIFF files made
// by imagemagick, and downloads kept in memory, in a temporary file or streamed into a folder.

#include "utilities/ccorefiles.h"
#include "utilities/cimagesaver.h"
#include "utilities/cimagesaverhost.h"

#include "support/steerfixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class FakeSaverHost : public CImageSaverHost
{
public:
    std::shared_ptr<CCoreFiles> coreFiles() const override { return files; }
    CSignal<>& signalCurrentDeviceChanged() override { return changed; }
    std::shared_ptr<CStoreImageSignal> currentStoreSignal() const override { return store; }

    std::shared_ptr<CCoreFiles> files;
    CSignal<> changed;
    std::shared_ptr<CStoreImageSignal> store;
};

// Real pictures made once per process; empty when imagemagick is missing.
struct SamplePictures
{
    std::string jpeg;
    std::string tiff;
};
const SamplePictures& samplePictures();

ImageData memoryDownload(const std::string& bytes);
// A download kept in a temporary file in `folder` (the system's one when empty).
ImageData fileDownload(const std::string& bytes, const std::string& folder = std::string());
// A download written, in three pieces, into a hidden file in `folder` as it arrived.
ImageData streamedDownload(const std::string& bytes, const std::string& folder);
ImageData downloadFromCamera(ImageData data, const char* cameraName);

ImageNamingParams naming(const char* extension, bool firstInBatch, int bracketIndex = 0, bool continuous = false,
                         int series = 0);

bool sameBytes(const std::string& a, const std::string& b);

// A tmpfs of its own for a test: the environment variable that names its folder, and its size.
struct PrivateTmpfs
{
    const char* variable;
    const char* size;
};
// Runs the current test again in a private mount namespace (through unshare) with a tmpfs
// mounted for each of `mounts`, and checks that it passed there; skips the current test
// where such mounts are not allowed. Call it when the variables are not set yet.
void rerunOnPrivateTmpfs(const std::vector<PrivateTmpfs>& mounts);

// A private settings file, a fixed clock (2026-03-05 07:08:09 UTC), a parent folder, the
// stack folder service and an image saver wired to a stand-in controller set.
class SaverTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The stack folder, chosen when there is none.
    std::string stack();
    // Hands the download to the saver and waits for its answer, as the core tick does.
    void store(ImageData image, const ImageNamingParams& params)
    {
        host->store->invoke(image, params);
        settleSaves();
    }
    // Lets the saves handed so far finish and runs their answers.
    void settleSaves()
    {
        ASSERT_TRUE(saver->waitForSaves(std::chrono::seconds(60))) << "a save did not finish";
        saver->processAnswers();
        EXPECT_EQ(saver->savesUnderway(), 0u);
    }

    PrivateSettings settings;
    std::string parent;
    std::shared_ptr<FakeSaverHost> host;
    std::unique_ptr<CImageSaver> saver;
};
