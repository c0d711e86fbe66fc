#include "support/operationstest.h"

#include "common/cguiclassfabric.h"
#include "common/cguicreator.h"
#include "common/cpixelbuffer.h"
#include "io/cmemorydevice.h"
#include "widgets/cprogressbar.h"
#include "widgets/cprogressdialog.h"

#include "support/tickuntil.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <linux/magic.h>
#include <spawn.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace gallerytest {

std::shared_ptr<CPB_Clipboard> RecordingBrowser::clipboard() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_clipboard;
}

void RecordingBrowser::setClipboard(const std::shared_ptr<CPB_Clipboard>& clipboard)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_clipboard = clipboard;
}

unsigned int RecordingBrowser::numSelected() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return static_cast<unsigned int>(m_selection.size());
}

std::shared_ptr<CPB_Clipboard> RecordingBrowser::allSelectedItems() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    auto clipboard = std::make_shared<CPB_Clipboard>();
    clipboard->setItems(m_selection);
    return clipboard;
}

void RecordingBrowser::setEnableSelectMode(bool enable)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    selectMode = enable;
    if (!enable)
        m_selection.clear();
}

void RecordingBrowser::clearSelection()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_selection.clear();
}

std::shared_ptr<CPB_OperationsModel> RecordingBrowser::gridModel() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_model;
}

void RecordingBrowser::showPhotoView(bool show)
{
    photoViewShown = show;
}

void RecordingBrowser::setImageInPhotoView(const CPixelBuffer& image)
{
    ++imagesShown;
    lastImageWidth = image.width();
    lastImage = image;
}

void RecordingBrowser::setImageRotation(const CAngle& angle)
{
    rotationDegrees = angle.toDegrees();
}

void RecordingBrowser::select(const std::vector<std::shared_ptr<CPB_DS_Item>>& items)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_selection = items;
    selectMode = true;
}

void RecordingBrowser::setModel(const std::shared_ptr<CPB_OperationsModel>& model)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_model = model;
}

namespace {

// The values of the bar made last; bars are only made and set on the test's thread.
std::shared_ptr<std::vector<float>> g_barValues;

class RecordingBar : public CProgressBar
{
public:
    void setValue(float value) override
    {
        CProgressBar::setValue(value);
        m_values->push_back(value);
    }
    std::shared_ptr<std::vector<float>> m_values = g_barValues;
};

} // namespace

std::shared_ptr<CProgressDialog> recordingDialog(std::shared_ptr<std::vector<float>>& values)
{
    CWidget::registerInFabric();
    CProgressDialog::registerInFabric();
    CGuiClassFabric::instance()->registerNewWidgetClass("RecordingProgressBar", [] {
        auto bar = std::make_shared<RecordingBar>();
        bar->init();
        return std::shared_ptr<CWidget>(bar);
    });
    g_barValues = values = std::make_shared<std::vector<float>>();
    const std::string xml = R"(<widget type="CProgressDialog" name="dialog">
        <geometry left="0" top="0" width="160" height="60"/>
        <children><widget type="RecordingProgressBar" name="Progress">
            <geometry left="10" top="10" width="140" height="10"/>
        </widget></children>
    </widget>)";
    CByteArray bytes;
    bytes.append(xml.data(), xml.size());
    CMemoryDevice device(&bytes);
    return std::dynamic_pointer_cast<CProgressDialog>(
        CGuiCreator::createWidgetFromIODevice(device, nullptr, "recordingdialog.xml"));
}

std::shared_ptr<CPB_DataSourceFile> folderSource(const std::string& folder)
{
    auto source = std::make_shared<CPB_DataSourceFile>();
    source->init();
    source->setPath(CString(folder));
    source->updateAllItemsInAlbum(source->rootAlbum());
    return source;
}

std::vector<std::shared_ptr<CPB_DS_Item>> albumItems(const std::shared_ptr<CPB_DS_Album>& album)
{
    std::vector<std::shared_ptr<CPB_DS_Item>> items;
    for (const auto& [id, item] : album->files())
        items.push_back(item);
    std::sort(items.begin(), items.end(),
              [](const auto& a, const auto& b) { return a->name().toStdString() < b->name().toStdString(); });
    return items;
}

int spawn(const std::string& program, const std::vector<std::string>& arguments, std::string* output)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    pid_t pid = 0;
    const int error = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; error == 0 && (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    if (error != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (output)
        *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool runUntilFinished(CPB_OperationBase& operation, const std::function<bool()>& start,
                      std::chrono::milliseconds timeout)
{
    std::mutex mutex;
    std::condition_variable wake;
    bool finished = false;
    CSlot slot = operation.signal_finished().connect([&] {
        std::lock_guard<std::mutex> guard(mutex);
        finished = true;
        wake.notify_all();
    });
    if (!start())
        return false;
    const auto isFinished = [&] {
        std::lock_guard<std::mutex> guard(mutex);
        return finished;
    };
    // The tick's pace: the queue is drained about 60 times a second. The operation works on
    // threads of its own; the wait lasts while they work (a merge of large frames on a
    // loaded machine takes long), and `timeout` caps it.
    if (!qrtest::tickWhileThreadsProgress(
            [&] {
                operation.onUpdate();
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait_for(lock, std::chrono::milliseconds(16), [&] { return finished; });
            },
            isFinished, kOperationStallSeconds,
            int(std::chrono::duration_cast<std::chrono::seconds>(timeout).count())))
        return false;
    slot.disconnect();
    operation.onUpdate(); // what the run queued last
    return true;
}

std::string tmpfsFolder(std::string* why)
{
    struct statfs info {};
    if (::statfs("/dev/shm", &info) != 0 || info.f_type != TMPFS_MAGIC) {
        if (why)
            *why = "/dev/shm is not a tmpfs here";
        return {};
    }
    std::string pattern = "/dev/shm/gallery-ops-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        if (why)
            *why = "no folder can be made in /dev/shm by this user";
        return {};
    }
    return pattern;
}

} // namespace gallerytest
