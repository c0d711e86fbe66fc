#include "support/saverfixture.h"

#include "core/csettings.h"

#include <cstdlib>
#include <ctime>

namespace {

time_t fixedClock()
{
    return 1772694489;
}

CByteArray bytesOf(const std::string& s)
{
    CByteArray result;
    result.append(s.data(), s.size());
    return result;
}

} // namespace

const SamplePictures& samplePictures()
{
    static TempDir folder;
    static const SamplePictures pictures = [] {
        SamplePictures made;
        const std::string jpeg = folder.file("sample.jpg");
        const std::string tiff = folder.file("sample.tif");
        const std::string command = "convert -size 96x64 gradient:red-blue -quality 90 '" + jpeg
                                  + "' >/dev/null 2>&1 && convert -size 48x32 gradient:green-yellow '" + tiff
                                  + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0) {
            made.jpeg = jpeg;
            made.tiff = tiff;
        }
        return made;
    }();
    return pictures;
}

ImageData memoryDownload(const std::string& bytes)
{
    ImageData image;
    image.data = CDownloadedData(CString(), true);
    image.data.appendData(bytesOf(bytes));
    return image;
}

ImageData fileDownload(const std::string& bytes, const std::string& folder)
{
    ImageData image;
    image.data = CDownloadedData(CString(folder), false);
    image.data.appendData(bytesOf(bytes));
    image.data.finalizeFile();
    return image;
}

ImageData downloadFromCamera(ImageData data, const char* cameraName)
{
    data.ptpObjectInfo.filename = CString(cameraName);
    return data;
}

ImageNamingParams naming(const char* extension, bool firstInBatch, int bracketIndex, bool continuous, int series)
{
    ImageNamingParams params;
    params.extension = CString(extension);
    params.newShot = firstInBatch;
    params.bracketShot = bracketIndex;
    params.continuous = continuous;
    params.burstNumber = uint32_t(series);
    return params;
}

std::string privateMountNamespace()
{
    if (std::system("unshare -m true >/dev/null 2>&1") == 0)
        return "unshare -m --propagation private";
    return "unshare -rm --propagation private";
}

bool sameBytes(const std::string& a, const std::string& b)
{
    const std::string command = "cmp -s '" + a + "' '" + b + "'";
    return std::system(command.c_str()) == 0;
}

void SaverTest::SetUp()
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    CNaming::setTimeSource(&fixedClock);
    parent = settings.home().makeFolder("Pictures");
    host = std::make_shared<FakeSaverHost>();
    host->files = std::make_shared<CCoreFiles>();
    host->files->setDefaultParentFolder(CString(parent));
    host->store = std::make_shared<CStoreImageSignal>();
    saver = std::make_unique<CImageSaver>();
    saver->setControllers(host);
    host->changed.invoke();
}

void SaverTest::TearDown()
{
    saver.reset();
    host.reset();
    CNaming::setTimeSource(nullptr);
}

std::string SaverTest::stack()
{
    return host->files->pathToStack(true, nullptr).toStdString();
}
