#include "support/saverfixture.h"

#include "core/csettings.h"
#include "support/helddownload.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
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
    return heldDownload(bytes);
}

ImageData fileDownload(const std::string& bytes, const std::string& folder)
{
    ImageData image;
    image.data = CDownloadedData(CString(folder), false);
    image.data.appendData(bytesOf(bytes));
    image.data.finalizeFile();
    return image;
}

ImageData streamedDownload(const std::string& bytes, const std::string& folder)
{
    ImageData image;
    image.data = CDownloadedData(CString(folder), CDownloadedData::Streamed{});
    // In pieces, as the parts of a download arrive.
    const size_t piece = std::max<size_t>(1, bytes.size() / 3);
    for (size_t at = 0; at < bytes.size(); at += piece)
        image.data.appendData(bytesOf(bytes.substr(at, piece)));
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

void rerunOnPrivateTmpfs(const std::vector<PrivateTmpfs>& mounts)
{
    // A plain private mount namespace where this user may make one, else one inside a user
    // namespace of its own (an ordinary user's way).
    const std::string unshare = std::system("unshare -m true >/dev/null 2>&1") == 0
                                  ? "unshare -m --propagation private"
                                  : "unshare -rm --propagation private";
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    TempDir tmp;
    std::string mount, variables, folders;
    for (size_t i = 0; i < mounts.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        mount += "mount -t tmpfs -o size=" + std::string(mounts[i].size) + " tmpfs \"$" + n + "\" && ";
        variables += std::string(mounts[i].variable) + "=\"$" + n + "\" ";
        folders += " '" + tmp.makeFolder("tmpfs" + n) + "'";
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string last = std::to_string(mounts.size() + 1);
    const std::string command = unshare + " sh -c '" + mount + "true || exit 77; " + variables + "exec \"$" + last
                              + "\" --gtest_filter=" + test->test_suite_name() + "." + test->name() + "' sh"
                              + folders + " '" + self + "' >" + tmp.file("child.log") + " 2>&1";
    const int status = std::system(command.c_str());
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const std::string log = readFile(tmp.file("child.log"));
    if (code == 77 || code == 127 || (code == 1 && log.find("unshare:") == 0))
        GTEST_SKIP() << "cannot mount a private tmpfs here: " << log;
    EXPECT_EQ(code, 0) << log;
    EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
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
