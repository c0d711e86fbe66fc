#include "utilities/cimagesaver.h"

#include "core/capplication.h"
#include "core/csettings.h"
#include "utilities/ckeptpictures.h"

#include "support/saverfixture.h"

#include "../../../libbase/tests/support/filecalls.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

const std::string kBytes = std::string("\xFF\xD8 camera bytes \0 with a zero", 29);

std::vector<std::string> names(std::initializer_list<const char*> list)
{
    return std::vector<std::string>(list.begin(), list.end());
}

} // namespace

TEST_F(SaverTest, MemoryAndFileDownloadsAreStoredByteForByte)
{
    const SamplePictures& pictures = samplePictures();
    if (pictures.jpeg.empty())
        GTEST_SKIP() << "imagemagick's convert is missing";
    const std::string s = stack();

    store(memoryDownload(readFile(pictures.jpeg)), naming("jpg", true));
    {
        // The sink keeps its temporary file in the stack folder, as the session's does.
        ImageData tiff = fileDownload(readFile(pictures.tiff), s);
        store(tiff, naming("tiff", true));
    }
    EXPECT_EQ(entriesOf(s), names({"img_001.jpg", "img_002.tiff"}));
    EXPECT_TRUE(sameBytes(s + "/img_001.jpg", pictures.jpeg));
    EXPECT_TRUE(sameBytes(s + "/img_002.tiff", pictures.tiff));
}

TEST_F(SaverTest, FileDownloadFromAnotherFolderIsMovedNotLeftBehind)
{
    TempDir elsewhere;
    const std::string s = stack();
    ImageData image = fileDownload(kBytes, elsewhere.path());
    const std::string temporary = image.data.file().fileName().toStdString();
    struct stat before {};
    ASSERT_EQ(::stat(temporary.c_str(), &before), 0);
    store(image, naming("cr2", true));
    image = ImageData(); // the sink lets go; the stored file must stay

    EXPECT_TRUE(entriesOf(elsewhere.path()).empty());
    ASSERT_EQ(entriesOf(s), names({"img_001.cr2"}));
    EXPECT_EQ(readFile(s + "/img_001.cr2"), kBytes);
    struct stat after {};
    ASSERT_EQ(::stat((s + "/img_001.cr2").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "a rename, not a copy";
}

TEST_F(SaverTest, NamesFollowBatchesBracketsAndSeries)
{
    const std::string s = stack();
    // A RAW and JPEG pair of one shot.
    store(memoryDownload(kBytes), naming("cr2", true));
    store(memoryDownload(kBytes), naming("jpg", false));
    // A three-shot exposure bracket.
    for (int i = 1; i <= 3; ++i)
        store(memoryDownload(kBytes), naming("jpg", true, i));
    // A continuous series of pairs, then a new series.
    store(memoryDownload(kBytes), naming("cr2", true, 0, true, 5));
    store(memoryDownload(kBytes), naming("jpg", false, 0, true, 5));
    store(memoryDownload(kBytes), naming("cr2", true, 0, true, 5));
    store(memoryDownload(kBytes), naming("jpg", false, 0, true, 5));
    store(memoryDownload(kBytes), naming("jpg", true, 0, true, 6));
    // A single shot after the series.
    store(memoryDownload(kBytes), naming("jpg", true));

    EXPECT_EQ(entriesOf(s), names({"img_001.cr2", "img_001.jpg", "img_002_1.jpg", "img_002_2.jpg", "img_002_3.jpg",
                                   "img_003_1.cr2", "img_003_1.jpg", "img_003_2.cr2", "img_003_2.jpg", "img_004_1.jpg",
                                   "img_005.jpg"}));
}

TEST_F(SaverTest, FirstFileOfAllFromASeriesGetsABaseName)
{
    const std::string s = stack();
    store(memoryDownload(kBytes), naming("jpg", true, 0, true, 0));
    store(memoryDownload(kBytes), naming("jpg", true, 0, true, 0));
    EXPECT_EQ(entriesOf(s), names({"img_001_1.jpg", "img_001_2.jpg"}));
}

TEST_F(SaverTest, MovieRenameTouchesTheFileNameOnly)
{
    const std::string imgParent = settings.home().makeFolder("img_parent");
    CSettings(false).setValue("Preferences/General/ParentFolder", ZQVariant(CString(imgParent)));
    const std::string s = stack();
    ASSERT_EQ(s.find(imgParent), 0u);
    CapturedBalloons balloons;
    store(memoryDownload(kBytes), naming("mov", true));
    EXPECT_EQ(entriesOf(s), names({"video_001.mov"}));
    ASSERT_EQ(balloons.balloons.size(), 1u);
    EXPECT_EQ(balloons.balloons[0].text.rfind("CC_Video_Saved", 0), 0u);
}

TEST_F(SaverTest, SwitchedOffStoresNothing)
{
    saver->setSavingEnabled(false);
    store(memoryDownload(kBytes), naming("jpg", true));
    EXPECT_TRUE(entriesOf(parent).empty());
    EXPECT_EQ(host->files->fileNaming().counter(), 0);
}

TEST_F(SaverTest, InvalidAndEmptyDownloadsAreFailures)
{
    const std::string s = stack();
    ImageData invalid;
    {
        CapturedLog log;
        EXPECT_EQ(CImageSaver::saveImage(invalid, CString(s + "/a"), CString("jpg")), -1);
        EXPECT_TRUE(log.contains("image.data.isValid()"));
    }
    ImageData empty = memoryDownload(std::string());
    EXPECT_EQ(CImageSaver::saveImage(empty, CString(s + "/b"), CString("jpg")), -1);
    ImageData emptyFile = fileDownload(std::string(), s);
    EXPECT_EQ(CImageSaver::saveImage(emptyFile, CString(s + "/c"), CString("jpg")), -1);
    emptyFile = ImageData();

    CapturedBalloons balloons;
    store(memoryDownload(std::string()), naming("jpg", true));
    EXPECT_TRUE(entriesOf(s).empty());
    ASSERT_EQ(balloons.balloons.size(), 1u);
    EXPECT_EQ(balloons.balloons[0].text.rfind("CC_Image_Save_Failed", 0), 0u);
}

TEST_F(SaverTest, WithoutStackFolderServiceNothingIsStored)
{
    host->files.reset();
    CapturedLog log;
    store(memoryDownload(kBytes), naming("jpg", true));
    EXPECT_TRUE(log.contains("files.get()"));
    EXPECT_TRUE(entriesOf(parent).empty());
}

TEST_F(SaverTest, ExistingFilesAndPlantedLinksAreNeverReplaced)
{
    CCoreFiles::setTemplateFileName(CString("[year4]"));
    host->files->preferencesChanged();
    const std::string s = stack();
    const std::string victim = settings.home().write("victim.txt", "keep me");
    fs::create_symlink(victim, s + "/2026.jpg");

    store(memoryDownload("first"), naming("jpg", true));
    store(fileDownload("second", s), naming("jpg", true));
    store(memoryDownload("third"), naming("jpg", true));

    EXPECT_EQ(readFile(victim), "keep me");
    EXPECT_TRUE(fs::is_symlink(s + "/2026.jpg"));
    EXPECT_EQ(readFile(s + "/2026(1).jpg"), "first");
    EXPECT_EQ(readFile(s + "/2026(2).jpg"), "second");
    EXPECT_EQ(readFile(s + "/2026(3).jpg"), "third");
    EXPECT_EQ(entriesOf(s).size(), 4u);
}

TEST_F(SaverTest, CameraNamesStayInsideTheStackFolder)
{
    CCoreFiles::setTemplateFileName(CString("[name_from_camera]"));
    host->files->preferencesChanged();
    const std::string s = stack();
    store(downloadFromCamera(memoryDownload("1"), "../x"), naming("jpg", true));
    store(downloadFromCamera(memoryDownload("2"), "a/b"), naming("jpg", true));
    store(downloadFromCamera(memoryDownload("3"), "%1"), naming("jpg", true, 1));
    store(downloadFromCamera(memoryDownload("4"), "%1"), naming("jpg", true, 2));
    store(downloadFromCamera(memoryDownload("5"), ".."), naming("jpg", true));

    EXPECT_EQ(entriesOf(s), names({"%1_1.jpg", "%1_2.jpg", ".._x.jpg", "a_b.jpg", "img_001.jpg"}));
    EXPECT_EQ(entriesOf(parent), names({fs::path(s).filename().c_str()}));
}

TEST_F(SaverTest, ShortWriteLeavesNoFile)
{
    const std::string s = stack();
    // The file size limit makes the write fall short, as a full disk would.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    CapturedBalloons balloons;
    store(memoryDownload(std::string(100000, 'x')), naming("jpg", true));
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    EXPECT_TRUE(entriesOf(s).empty());
    EXPECT_EQ(balloons.balloons.size(), 1u);
    // The next file gets the next name.
    store(memoryDownload(kBytes), naming("jpg", true));
    EXPECT_EQ(entriesOf(s), names({"img_002.jpg"}));
}

TEST_F(SaverTest, DeviceWithoutShotObjectKeepsThePreviousConnection)
{
    const std::shared_ptr<CStoreImageSignal> first = host->store;
    host->store.reset();
    host->changed.invoke();
    first->invoke(memoryDownload(kBytes), naming("jpg", true));
    settleSaves();
    EXPECT_EQ(entriesOf(stack()), names({"img_001.jpg"}));

    // A new device's signal takes over.
    host->store = std::make_shared<CStoreImageSignal>();
    host->changed.invoke();
    first->invoke(memoryDownload(kBytes), naming("jpg", true));
    store(memoryDownload(kBytes), naming("jpg", true));
    EXPECT_EQ(entriesOf(stack()), names({"img_001.jpg", "img_002.jpg"}));
}

// A download in a temporary file on tmpfs saved into a stack folder on another file system,
// and a save into a file system too small for it. The test mounts its own tmpfs file systems
// in a private mount namespace (running itself again under unshare); it is skipped where
// that is not allowed.
TEST_F(SaverTest, TemporaryFileOnAnotherFileSystem)
{
    const char* tmpfs = std::getenv("QR_STEER_TMPFS");
    const char* small = std::getenv("QR_STEER_SMALL_TMPFS");
    if (!tmpfs || !small) {
        rerunOnPrivateTmpfs({{"QR_STEER_TMPFS", "64m"}, {"QR_STEER_SMALL_TMPFS", "1m"}});
        return;
    }

    const std::string s = stack();
    struct stat tmpfsStat {}, diskStat {};
    ASSERT_EQ(::stat(tmpfs, &tmpfsStat), 0);
    ASSERT_EQ(::stat(s.c_str(), &diskStat), 0);
    ASSERT_NE(tmpfsStat.st_dev, diskStat.st_dev) << "the folders must lie on two file systems";

    std::string big(5 * 1024 * 1024, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 131) >> 7);
    {
        ImageData image = fileDownload(big, tmpfs);
        store(image, naming("cr2", true));
    }
    EXPECT_TRUE(entriesOf(tmpfs).empty());
    ASSERT_EQ(entriesOf(s), names({"img_001.cr2"}));
    EXPECT_TRUE(readFile(s + "/img_001.cr2") == big);

    // A stack folder on a file system too small: nothing partial stays there, and the full
    // disk is told once for the stack.
    host->files->setPathStack(CString(small));
    CapturedBalloons balloons;
    store(memoryDownload(std::string(3 * 1024 * 1024, 'x')), naming("jpg", true));
    store(fileDownload(std::string(3 * 1024 * 1024, 'y'), tmpfs), naming("jpg", true));
    EXPECT_TRUE(entriesOf(small).empty());
    EXPECT_EQ(balloons.balloons.size(), 1u);
}

namespace {

ssize_t failWithNoSpace(int, const void*, size_t)
{
    errno = ENOSPC;
    return -1;
}

} // namespace

// Every download is answered with whether its file is on disk: the camera deletes its card
// copy only on 0. A full disk, an empty download and saving switched off are all failures,
// and a failed write leaves no partial file behind.
TEST_F(SaverTest, EachDownloadIsAnsweredWithWhetherItsFileIsOnDisk)
{
    const std::string s = stack();
    std::vector<int> answers;
    auto answered = [&answers](ImageData image) {
        image.stored = CCallback<int>([&answers](int result) { answers.push_back(result); });
        return image;
    };
    CapturedBalloons balloons;

    store(answered(memoryDownload(kBytes)), naming("jpg", true));
    CImageSaver::setWriteFunctionForTesting(&failWithNoSpace);
    store(answered(memoryDownload(kBytes)), naming("jpg", true));
    CImageSaver::setWriteFunctionForTesting(nullptr);
    store(answered(memoryDownload(std::string())), naming("jpg", true));
    saver->setSavingEnabled(false);
    store(answered(memoryDownload(kBytes)), naming("jpg", true));
    saver->setSavingEnabled(true);

    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0], 0);
    EXPECT_NE(answers[1], 0) << "a full disk";
    EXPECT_NE(answers[2], 0) << "an empty download";
    EXPECT_NE(answers[3], 0) << "saving switched off";
    EXPECT_EQ(entriesOf(s), names({"img_001.jpg"}));
    EXPECT_EQ(readFile(s + "/img_001.jpg"), kBytes);
    EXPECT_EQ(balloons.balloons.size(), 2u);
}

namespace {

// Every flush the saver asks for, with what the folder held at that moment.
struct Flush
{
    std::string path;
    int fd = -1;
    // How many of the process's descriptors were open on the flushed file.
    int descriptors = 0;
    bool folder = false;
    std::vector<std::string> entries; // of a flushed folder
};

std::vector<Flush> g_flushes;
// The flush (counted from 1) that fails with EIO; 0 for none.
int g_failingFlush = 0;

int recordFlush(int fd)
{
    Flush flush;
    flush.path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).string();
    flush.fd = fd;
    flush.descriptors = filecalls::descriptorsOn(flush.path);
    struct stat st {};
    flush.folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    if (flush.folder) {
        for (const auto& entry : fs::directory_iterator(flush.path))
            flush.entries.push_back(entry.path().filename().string());
    }
    g_flushes.push_back(flush);
    if (static_cast<int>(g_flushes.size()) == g_failingFlush) {
        errno = EIO;
        return -1;
    }
    return ::fsync(fd);
}

struct FlushRecorder
{
    explicit FlushRecorder(int failing = 0)
    {
        g_flushes.clear();
        g_failingFlush = failing;
        CImageSaver::setSyncFunctionForTesting(&recordFlush);
    }
    ~FlushRecorder() { CImageSaver::setSyncFunctionForTesting(nullptr); }
};

ImageData answered(ImageData image, std::vector<int>& answers)
{
    image.stored = CCallback<int>([&answers](int result) { answers.push_back(result); });
    return image;
}

bool contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

} // namespace

// A stored file is on the disk before the camera hears so: its bytes are flushed while it
// still has its staging name, then it is renamed into place and its folder is flushed with
// the new name in it; only then is the download answered. A download written into the
// folder as it arrived is flushed through the one descriptor that wrote it, and leaves no
// hidden file behind.
TEST_F(SaverTest, FileIsFlushedBeforeItsNameAndItsFolderAfter)
{
    const std::string s = stack();
    enum Kind { InMemory, InAFile, Streamed };
    struct Case
    {
        const char* name;
        Kind kind;
    };
    const Case cases[] = {
        {"kept in memory", InMemory},
        {"kept in a file", InAFile},
        {"written into the folder as it arrived", Streamed},
    };
    int number = 0;
    const mode_t mask = ::umask(022);
    ::umask(mask);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stored = "img_00" + std::to_string(++number) + ".jpg";
        std::vector<int> answers;
        FlushRecorder flushes;
        std::vector<size_t> flushesAtAnswer;
        ImageData image = c.kind == InMemory ? memoryDownload(kBytes)
                        : c.kind == InAFile  ? fileDownload(kBytes, s)
                                             : streamedDownload(kBytes, s);
        const int writer = image.data.descriptor();
        image.stored = CCallback<int>([&](int result) {
            answers.push_back(result);
            flushesAtAnswer.push_back(g_flushes.size());
        });
        store(image, naming("jpg", true));

        ASSERT_EQ(answers, std::vector<int> { 0 });
        ASSERT_EQ(g_flushes.size(), 2u);
        EXPECT_EQ(flushesAtAnswer, std::vector<size_t> { 2 });
        EXPECT_FALSE(g_flushes[0].folder);
        EXPECT_NE(fs::path(g_flushes[0].path).filename().string(), stored) << "flushed after the rename";
        EXPECT_TRUE(g_flushes[1].folder);
        EXPECT_EQ(fs::path(g_flushes[1].path), fs::path(s));
        EXPECT_TRUE(contains(g_flushes[1].entries, stored)) << "the folder was flushed before the rename";
        EXPECT_EQ(g_flushes[0].descriptors, 1) << "the file was open twice when it was flushed";
        if (c.kind == Streamed) {
            EXPECT_EQ(g_flushes[0].fd, writer) << "flushed through another descriptor than the one that wrote it";
        }
        EXPECT_EQ(readFile(s + "/" + stored), kBytes);
        // The user's file mode (a download kept in a private temporary file keeps that one's).
        if (c.kind != InAFile) {
            EXPECT_EQ(filecalls::modeOf(s + "/" + stored), 0666u & ~mask);
        }
    }
    EXPECT_EQ(entriesOf(s), names({"img_001.jpg", "img_002.jpg", "img_003.jpg"})) << "a staging file was left";
}

// A flush that fails is a failed store: the camera keeps its card copy. A file whose bytes
// could not be flushed never gets its name and is kept; one whose folder could not be
// flushed has its name and stays, is not reported as stored, and is not kept either: a
// second save would only make a copy of it.
TEST_F(SaverTest, FailedFlushIsAFailedStore)
{
    const std::string s = stack();
    struct Case
    {
        const char* name;
        int failing;
        std::vector<std::string> entries;
        size_t kept;
    };
    const Case cases[] = {
        { "the file's bytes", 1, {}, 1 },
        { "the folder", 2, { "img_002.jpg" }, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> answers;
        CapturedBalloons balloons;
        {
            FlushRecorder flushes(c.failing);
            store(answered(memoryDownload(kBytes), answers), naming("jpg", true));
        }
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_NE(answers[0], 0);
        EXPECT_EQ(entriesOf(s), c.entries);
        EXPECT_EQ(balloons.balloons.size(), 1u);
        EXPECT_EQ(saver->keptPictures()->count(), c.kept);
        saver->keptPictures()->discardAll();
    }
}

namespace {

// A write or a flush that the saver's thread waits in until the test lets it go. On the
// thread that runs the test, which ticks the core, it is never held: it notes that it ran
// there.
struct HeldCall
{
    std::mutex mutex;
    std::condition_variable changed;
    std::thread::id tickThread = std::this_thread::get_id();
    bool reached = false;
    bool onTickThread = false;
    bool released = false;
    // The error the held call fails with; 0 when it does its work.
    int error = 0;
};
HeldCall* g_held = nullptr;

// False when the call is to fail.
bool passHeldCall()
{
    HeldCall& h = *g_held;
    std::unique_lock<std::mutex> lock(h.mutex);
    if (std::this_thread::get_id() == h.tickThread) {
        h.onTickThread = true;
    } else {
        h.reached = true;
        h.changed.notify_all();
        // Bounded only against a hang: the test releases it.
        h.changed.wait_for(lock, std::chrono::seconds(60), [&] { return h.released; });
    }
    if (h.error == 0)
        return true;
    errno = h.error;
    return false;
}

ssize_t heldWrite(int fd, const void* data, size_t size)
{
    return passHeldCall() ? ::write(fd, data, size) : -1;
}

int heldFlush(int fd)
{
    return passHeldCall() ? ::fsync(fd) : -1;
}

} // namespace

// The file is written and flushed on the saver's own thread: while a write or a flush is held
// there, the tick thread goes on (its passes run the answers that are ready) and the camera
// hears nothing, so its copy stays. Once the file is on the disk the answer comes on the tick
// thread's next pass; a write or a flush that fails there is a failed store, and the
// picture is kept.
TEST_F(SaverTest, WriteAndFlushRunOffTheTickThreadAndTheAnswerWaitsForThem)
{
    const std::string s = stack();
    struct Case
    {
        const char* name;
        bool holdWrite;
        int error;
    };
    const Case cases[] = {
        {"a write held", true, 0},
        {"a flush held", false, 0},
        {"a write that fails", true, ENOSPC},
        {"a flush that fails", false, EIO},
    };
    int stored = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldCall held;
        held.error = c.error;
        g_held = &held;
        if (c.holdWrite)
            CImageSaver::setWriteFunctionForTesting(&heldWrite);
        else
            CImageSaver::setSyncFunctionForTesting(&heldFlush);
        struct Restore
        {
            ~Restore()
            {
                CImageSaver::setWriteFunctionForTesting(nullptr);
                CImageSaver::setSyncFunctionForTesting(nullptr);
            }
        } restore;
        std::vector<int> answers;
        CapturedBalloons balloons;
        host->store->invoke(answered(memoryDownload(kBytes), answers), naming("jpg", true));
        {
            std::unique_lock<std::mutex> lock(held.mutex);
            held.changed.wait_for(lock, std::chrono::seconds(60), [&] { return held.reached || held.onTickThread; });
            EXPECT_FALSE(held.onTickThread) << "written or flushed on the tick thread";
        }
        ASSERT_TRUE(held.reached);
        // The tick runs while the saver's thread waits, and the camera is not told yet.
        saver->processAnswers();
        saver->processAnswers();
        EXPECT_TRUE(answers.empty());
        EXPECT_EQ(saver->savesUnderway(), 1u);
        {
            std::lock_guard<std::mutex> lock(held.mutex);
            held.released = true;
        }
        held.changed.notify_all();
        settleSaves();
        ASSERT_EQ(answers.size(), 1u);
        if (c.error == 0) {
            EXPECT_EQ(answers[0], 0);
            EXPECT_EQ(readFile(s + "/img_00" + std::to_string(++stored) + ".jpg"), kBytes);
            EXPECT_EQ(saver->keptPictures()->count(), 0u);
        } else {
            EXPECT_NE(answers[0], 0);
            EXPECT_EQ(saver->keptPictures()->count(), 1u) << "the picture is kept";
            saver->keptPictures()->discardAll();
        }
        EXPECT_EQ(entriesOf(s).size(), size_t(stored));
        g_held = nullptr;
    }
}

// Names longer than the file system takes are shortened on a character boundary before the
// extension; two long names that shorten alike both stay, the second with a suffix.
TEST_F(SaverTest, LongNamesAreShortenedKeepingTheExtension)
{
    const std::string s = stack();
    const std::string han = "\xE6\xBC\xA2"; // one CJK character, three bytes
    auto times = [](const std::string& part, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i)
            out += part;
        return out;
    };
    struct Case
    {
        const char* name;
        std::string given;
        std::string stored;
    };
    const Case cases[] = {
        { "fits exactly", std::string(251, 'f'), std::string(251, 'f') + ".jpg" },
        { "300 ASCII bytes", std::string(300, 'a'), std::string(251, 'a') + ".jpg" },
        { "120 CJK characters", times(han, 120), times(han, 83) + ".jpg" },
        { "two-byte character across the cut", std::string(250, 'e') + "\xC3\xA9" + "tc", std::string(250, 'e') + ".jpg" },
        { "first of two alike", std::string(260, 'b') + "1", std::string(251, 'b') + ".jpg" },
        { "second of two alike", std::string(260, 'b') + "2", std::string(248, 'b') + "(1).jpg" },
        { "alike in a subfolder", "sub/" + std::string(300, 'c'), "sub/" + std::string(251, 'c') + ".jpg" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageData image = memoryDownload(c.given);
        const CImageSaver::SaveResult saved = CImageSaver::saveImageInFolder(image, CString(s), CString(c.given), CString("jpg"));
        ASSERT_EQ(saved.code, 0);
        EXPECT_EQ(saved.path.toStdString(), s + "/" + c.stored);
        EXPECT_EQ(readFile(s + "/" + c.stored), c.given);
    }
    // An extension the file system cannot hold with any name is refused, not cut.
    ImageData image = memoryDownload(kBytes);
    EXPECT_NE(CImageSaver::saveImageInFolder(image, CString(s), CString("x"), CString(std::string(260, 'j'))).code, 0);
}

// A camera's name reaches the log with control and direction characters written as escapes.
TEST_F(SaverTest, CameraNamesAreLoggedWithControlAndDirectionCharactersEscaped)
{
    CCoreFiles::setTemplateFileName(CString("[name_from_camera]"));
    host->files->preferencesChanged();
    const std::string s = stack();
    CapturedLog log;
    store(downloadFromCamera(memoryDownload("1"), "evil\xE2\x80\xAEgpj\x1B[2Jx"), naming("jpg", true));
    ASSERT_EQ(entriesOf(s).size(), 1u);
    bool raw = false;
    for (const std::string& line : log.lines())
        raw = raw || line.find("\xE2\x80\xAE") != std::string::npos || line.find('\x1B') != std::string::npos;
    EXPECT_FALSE(raw);
    // The stored name has the escape character replaced; the direction character is kept
    // in the name and escaped in the log.
    EXPECT_TRUE(log.contains("evil\\u202Egpj_[2Jx"));
}

// A full disk is told once for the stack, not once per frame; other failures are each told,
// and a file stored again, or another stack, makes a full disk worth telling again.
TEST_F(SaverTest, FullDiskIsToldOncePerStack)
{
    stack();
    CapturedBalloons balloons;
    auto storeOne = [&] { store(memoryDownload(kBytes), naming("jpg", true)); };
    CImageSaver::setWriteFunctionForTesting(&failWithNoSpace);
    storeOne();
    storeOne();
    storeOne();
    EXPECT_EQ(balloons.balloons.size(), 1u);
    store(memoryDownload(std::string()), naming("jpg", true));
    EXPECT_EQ(balloons.balloons.size(), 2u) << "an empty download is told";
    storeOne();
    EXPECT_EQ(balloons.balloons.size(), 3u) << "full again after another failure";
    storeOne();
    EXPECT_EQ(balloons.balloons.size(), 3u);
    CImageSaver::setWriteFunctionForTesting(nullptr);
    storeOne();
    CImageSaver::setWriteFunctionForTesting(&failWithNoSpace);
    storeOne();
    EXPECT_EQ(balloons.balloons.size(), 4u) << "full again after a stored file";
    host->files->setPathStack(CString(settings.home().makeFolder("next stack")));
    storeOne();
    storeOne();
    EXPECT_EQ(balloons.balloons.size(), 5u) << "another stack";
    CImageSaver::setWriteFunctionForTesting(nullptr);
}

namespace {

int failSyncWithIo(int)
{
    errno = EIO;
    return -1;
}

// The files of `folder` that `before` did not list.
std::vector<std::string> newEntries(const std::string& folder, const std::vector<std::string>& before)
{
    std::vector<std::string> added;
    for (const std::string& name : entriesOf(folder))
        if (std::find(before.begin(), before.end(), name) == before.end())
            added.push_back(name);
    return added;
}

} // namespace

// A picture that could not be saved is kept, and the user is told where and how many
// pictures that folder holds; kept pictures are then saved byte for byte, in their own
// folder once there is room or in another folder, whether their bytes are in memory or in
// the download's temporary file; a failed attempt keeps them, and a discard lets them go.
TEST_F(SaverTest, AnUnsavedPictureIsKeptUntilTheUserSavesOrDiscardsIt)
{
    const std::string s = stack();
    TempDir elsewhere;
    TempDir downloads;
    const std::shared_ptr<CKeptPictures> kept = saver->keptPictures();
    std::vector<std::string> notices;
    CSlot slot = kept->signalKept.connect(
        std::function<void(CString)>([&](CString text) { notices.push_back(text.toStdString()); }));
    struct Case
    {
        const char* what;
        bool inFile;
        bool toElsewhere;
    };
    const Case cases[] = {
        {"in memory, again in its folder", false, false},
        {"in a temporary file, again in its folder", true, false},
        {"in memory, in another folder", false, true},
        {"in a temporary file, in another folder", true, true},
    };
    // A full disk fails the write of a download in memory; a failing disk fails the flush of
    // one in a file (which is renamed, not written).
    auto failing = [](bool inFile, bool on) {
        if (inFile)
            CImageSaver::setSyncFunctionForTesting(on ? &failSyncWithIo : nullptr);
        else
            CImageSaver::setWriteFunctionForTesting(on ? &failWithNoSpace : nullptr);
    };
    store(memoryDownload(kBytes), naming("jpg", true));
    store(memoryDownload(kBytes), naming("jpg", true));
    // The stores of the shooting itself into the folder.
    const int storedBefore = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        notices.clear();
        const std::string bytes = kBytes + c.what;
        const std::string folder = c.toElsewhere ? elsewhere.path() : s;
        const std::vector<std::string> before = entriesOf(folder);
        failing(c.inFile, true);
        store(c.inFile ? fileDownload(bytes, downloads.path()) : memoryDownload(bytes), naming("jpg", true));
        ASSERT_EQ(kept->count(), 1u);
        ASSERT_EQ(notices.size(), 1u);
        const CString told = CApplication::translate(c.inFile ? "CC_Picture_Kept_Not_Saved" : "CC_Picture_Kept_Disk_Full")
                                 .arg(CString(s))
                                 .arg(CString(storedBefore));
        EXPECT_EQ(notices[0], (c.inFile ? told.arg(CImageSaver::failureText(EIO)) : told).toStdString());

        // Still failing: the picture stays kept, and the reason is given.
        const CKeptPictures::SaveOutcome failed = kept->saveAll(c.toElsewhere ? CString(folder) : CString());
        EXPECT_EQ(failed.left, 1u);
        EXPECT_FALSE(failed.reason.isEmpty());
        failing(c.inFile, false);
        EXPECT_EQ(kept->saveAll(c.toElsewhere ? CString(folder) : CString()).left, 0u);
        const std::vector<std::string> added = newEntries(folder, before);
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(readFile(folder + "/" + added[0]), bytes);
        // No staging file or temporary download is left behind.
        EXPECT_TRUE(entriesOf(downloads.path()).empty());
    }

    failing(false, true);
    store(memoryDownload(kBytes), naming("jpg", true));
    failing(false, false);
    ASSERT_EQ(kept->count(), 1u);
    const std::vector<std::string> before = entriesOf(s);
    kept->discardAll();
    EXPECT_EQ(kept->count(), 0u);
    EXPECT_EQ(kept->saveAll(CString()).left, 0u);
    EXPECT_EQ(entriesOf(s), before);
}

// A failed save returns its cause with its code, on whichever thread it ran: the reason
// the user reads is the one of that save, not of another one.
TEST_F(SaverTest, FailedSaveReturnsItsCause)
{
    TempDir folder;
    folder.write("taken", "a file where a folder should be");
    struct Case
    {
        const char* name;
        std::string target;
        bool diskFull;
        int cause;
    };
    const Case cases[] = {
        {"a full disk", folder.path(), true, ENOSPC},
        {"a file in the folder's place", folder.file("taken") + "/stack", false, ENOTDIR},
        {"a name that leaves the folder", folder.path(), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CImageSaver::SaveResult result;
        std::thread worker([&] {
            CImageSaver::setWriteFunctionForTesting(c.diskFull ? &failWithNoSpace : nullptr);
            ImageData image = memoryDownload(kBytes);
            result = CImageSaver::saveImageInFolder(image, CString(c.target),
                                                    CString(c.cause == 0 ? "../out" : "img_001"), CString("jpg"));
            CImageSaver::setWriteFunctionForTesting(nullptr);
        });
        worker.join();
        EXPECT_NE(result.code, 0);
        EXPECT_EQ(result.cause, c.cause);
        EXPECT_TRUE(result.path.isEmpty());
    }
    EXPECT_EQ(CImageSaver::failureText(ENOSPC), CApplication::translate("CC_Save_Failure_Disk_Full"));
    EXPECT_EQ(CImageSaver::failureText(ENOTDIR), CApplication::translate("CC_Save_Failure_Folder_Gone"));
}

namespace {

// Flushes a file, and then takes it away from its folder, as if it went between its flush
// and its rename; a folder is only flushed.
int flushThenRemove(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        ::unlink(fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).c_str());
    return ::fsync(fd);
}

} // namespace

// A download written into its folder as it arrived is kept, byte for byte, and its sequence
// stops (the camera hears a failure and keeps its copy) whichever step fails: creating its
// file, writing a part, the disk's writeback of a written part, the sync of a long one while
// it arrived (even though the final flush then passes), its flush, its rename. Nothing is left under its name and no hidden file outlives it. A folder that cannot be
// flushed leaves the file under its name, not kept, and is still a failure.
TEST_F(SaverTest, StreamedDownloadThatFailsAtAnyStepIsKept)
{
    const std::string s = stack();
    TempDir blocked;
    const std::string notAFolder = blocked.write("taken", "a file where a folder should be");
    TempDir elsewhere;
    const std::shared_ptr<CKeptPictures> kept = saver->keptPictures();
    enum Step { Create, Write, Writeback, DataSync, Flush, Rename, FolderFlush };
    struct Case
    {
        const char* name;
        Step step;
        bool named;
    };
    const Case cases[] = {
        {"its file cannot be created", Create, false},
        {"a part cannot be written", Write, false},
        {"the disk fails a written part", Writeback, false},
        {"its sync while it arrived fails", DataSync, false},
        {"its flush fails", Flush, false},
        {"its rename fails", Rename, false},
        {"its folder's flush fails", FolderFlush, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> before = entriesOf(s);
        std::string bytes = kBytes + c.name;
        if (c.step == DataSync)
            bytes.resize(CDownloadedData::kDataSyncWindow + (size_t(1) << 20), 'd');
        std::vector<int> answers;
        CapturedBalloons balloons;
        {
            filecalls::failWriteNumber(2, ENOSPC);
            CDownloadedData::setWriteFunctionForTesting(c.step == Write ? &filecalls::failingWrite : nullptr);
            filecalls::recordSyncRanges(c.step == Writeback ? 2 : 0, EIO);
            CDownloadedData::setSyncRangeFunctionForTesting(&filecalls::recordingSyncRange);
            filecalls::recordDataSyncs(EIO);
            CDownloadedData::setDataSyncFunctionForTesting(c.step == DataSync ? &filecalls::heldDataSync : nullptr);
            ImageData image = streamedDownload(bytes, c.step == Create ? notAFolder : s);
            CDownloadedData::setWriteFunctionForTesting(nullptr);
            CDownloadedData::setSyncRangeFunctionForTesting(nullptr);
            FlushRecorder flushes(c.step == Flush ? 1 : c.step == FolderFlush ? 2 : 0);
            if (c.step == Rename)
                CImageSaver::setSyncFunctionForTesting(&flushThenRemove);
            store(answered(image, answers), naming("jpg", true));
            CDownloadedData::setDataSyncFunctionForTesting(nullptr);
        }
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_NE(answers[0], 0);
        EXPECT_EQ(balloons.balloons.size(), 1u);
        if (c.step == DataSync) {
            EXPECT_EQ(filecalls::dataSyncCalls(), 1);
        }
        const std::vector<std::string> added = newEntries(s, before);
        if (c.named) {
            ASSERT_EQ(added.size(), 1u) << "its name, and no hidden file";
            EXPECT_EQ(readFile(s + "/" + added[0]), bytes);
            EXPECT_EQ(kept->count(), 0u);
            continue;
        }
        EXPECT_TRUE(added.empty()) << "a file, partial or hidden, was left in the folder";
        ASSERT_EQ(kept->count(), 1u);
        const std::vector<std::string> elsewhereBefore = entriesOf(elsewhere.path());
        EXPECT_EQ(kept->saveAll(CString(elsewhere.path())).left, 0u);
        const std::vector<std::string> saved = newEntries(elsewhere.path(), elsewhereBefore);
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(readFile(elsewhere.file(saved[0])), bytes) << "the kept picture is not the camera's";
    }
}
