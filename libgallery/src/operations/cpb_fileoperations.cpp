#include "operations/cpb_fileoperations.h"

#include "sources/cpb_datasourcefile.h"

#include "core/capplication.h"
#include "core/cmessageshower.h"
#include "core/logger.h"
#include "core/logvisible.h"

namespace {

const char* const kPasteFunction = "virtual void CPB_OperationPaste::threadFunc()";
const char* const kCreateFunction = "virtual void CPB_OperationCreate::threadFunc()";

// "a, b, c" for the message of an incomplete paste; long lists end in "...".
CString nameList(const std::vector<CString>& names)
{
    constexpr size_t kMostNamed = 20;
    CString text;
    for (size_t i = 0; i < names.size() && i < kMostNamed; ++i)
        text = i == 0 ? names[i] : text + ", " + names[i];
    if (names.size() > kMostNamed)
        text = text + ", ...";
    return text;
}

} // namespace

CString CPB_OperationCopy::name() const
{
    return CString("ALS_COPY");
}

CPB_OperationBase::GroupType CPB_OperationCopy::groupType() const
{
    return kFileGroup;
}

bool CPB_OperationCopy::start()
{
    const std::shared_ptr<CPB_BrowserAccess> access = browser();
    if (!access || !access->hasGridView())
        return false;
    access->setClipboard(access->allSelectedItems());
    access->setEnableSelectMode(false);
    signal_finished().invoke();
    return true;
}

bool CPB_OperationCopy::canStart() const
{
    const std::shared_ptr<CPB_BrowserAccess> access = browser();
    return access && access->hasGridView() && access->numSelected() != 0;
}

CPB_OperationPaste::~CPB_OperationPaste()
{
    stopAndJoin();
}

CString CPB_OperationPaste::name() const
{
    return CString("ALS_PASTE");
}

CPB_OperationBase::GroupType CPB_OperationPaste::groupType() const
{
    return kFileGroup;
}

bool CPB_OperationPaste::canStart() const
{
    const std::shared_ptr<CPB_BrowserAccess> access = browser();
    if (!access || !access->hasGridView())
        return false;
    const std::shared_ptr<CPB_OperationsModel> model = access->gridModel();
    return model && model->canImport(access->clipboard());
}

bool CPB_OperationPaste::startPasteIntoGroup(unsigned int group)
{
    m_groupId = group;
    return start();
}

CPB_ImportReport CPB_OperationPaste::lastReport() const
{
    std::lock_guard<std::mutex> guard(m_reportMutex);
    return m_report;
}

void CPB_OperationPaste::threadFunc()
{
    {
        std::lock_guard<std::mutex> guard(m_reportMutex);
        m_report = CPB_ImportReport();
    }
    const std::shared_ptr<CPB_BrowserAccess> access = browser();
    if (!access) {
        clearInProgress();
        hideProgress();
        return;
    }
    showProgress(CApplication::translate("ALS_STOP"), CString("Paste selected items..."));
    // One copy of the clipboard for the whole paste: a copy made meanwhile replaces the
    // browser's, not this one.
    const std::shared_ptr<CPB_Clipboard> clipboard = access->clipboard();
    const std::shared_ptr<CPB_OperationsModel> model = access->hasGridView() ? access->gridModel() : nullptr;
    if (model && model->canImport(clipboard)) {
        const uint64_t total = model->numItemsToImport(clipboard);
        uint64_t done = 0;
        const auto onFileDone = [this, total, &done](bool& stopFlag) {
            stopFlag = stopRequested();
            ++done;
            if (total != 0)
                setProgressValue(static_cast<float>(done) / static_cast<float>(total) * 100.0f);
        };
        CPB_ImportReport report;
        if (m_groupId == kShownAlbum)
            model->importData(clipboard, onFileDone, &report);
        else
            model->importDataIntoGroup(clipboard, m_groupId, onFileDone, &report);
        // A paste that ended early says which files arrived, so that the user knows what
        // is there and what to paste again.
        if (!report.failed.isEmpty() || report.stopped) {
            CString text = report.stopped ? CString("Paste stopped.") : CString("Paste failed at ") + report.failed + ".";
            text = text + " Copied " + CString(static_cast<int>(report.copied.size())) + " of " +
                   CString(static_cast<int>(total)) + " files";
            text = report.copied.empty() ? text + "." : text + ": " + nameList(report.copied);
            Logger() << kPasteFunction << logVisible(text);
            CMessageShower::showBalloon(text, report.stopped ? CMessageShower::mtInfo : CMessageShower::mtWarning);
        }
        std::lock_guard<std::mutex> guard(m_reportMutex);
        m_report = std::move(report);
    }
    clearInProgress();
    hideProgress();
}

CPB_OperationCreate::~CPB_OperationCreate()
{
    stop();
    stopAndJoin();
}

CString CPB_OperationCreate::name() const
{
    return CString("cap_create");
}

CPB_OperationBase::GroupType CPB_OperationCreate::groupType() const
{
    return kFileGroup;
}

bool CPB_OperationCreate::canStart() const
{
    const std::shared_ptr<CPB_BrowserAccess> access = browser();
    if (!access || !access->hasGridView())
        return false;
    const std::shared_ptr<CPB_OperationsModel> model = access->gridModel();
    return model && model->canCreateAlbum();
}

bool CPB_OperationCreate::stop()
{
    CPB_OperationWithThread::stop();
    {
        std::lock_guard<std::mutex> guard(m_waitMutex);
    }
    m_wake.notify_all();
    return true;
}

bool CPB_OperationCreate::startCreateIntoGroup(unsigned int group)
{
    m_groupId = group;
    if (start())
        return true;
    m_groupId = kShownAlbum;
    return false;
}

void CPB_OperationCreate::threadFunc()
{
    // The answer may come after this thread gave up waiting: it writes into state that
    // lives as long as the answer function.
    struct Answer
    {
        std::mutex mutex;
        bool answered = false;
        bool cancelled = true;
        CString name;
    };
    const auto answer = std::make_shared<Answer>();
    std::weak_ptr<CPB_OperationBase> weakSelf = weak_from_this();
    queue().invokeQueued([answer, weakSelf] {
        CMessageShower::instance().signalGetInputString.invoke(
            CString("Photo Browser"), CString("Name for new album"), CString(),
            std::function<void(CString, bool)>([answer, weakSelf](CString text, bool accepted) {
                {
                    std::lock_guard<std::mutex> guard(answer->mutex);
                    answer->answered = true;
                    answer->cancelled = !accepted;
                    answer->name = text;
                }
                if (const auto self = std::dynamic_pointer_cast<CPB_OperationCreate>(weakSelf.lock())) {
                    std::lock_guard<std::mutex> guard(self->m_waitMutex);
                    self->m_wake.notify_all();
                }
            }));
    });

    bool cancelled = true;
    CString name;
    {
        std::unique_lock<std::mutex> lock(m_waitMutex);
        const auto answeredOrStopped = [&] {
            std::lock_guard<std::mutex> guard(answer->mutex);
            return answer->answered || stopRequested();
        };
        if (!m_wake.wait_for(lock, kAnswerTimeout, answeredOrStopped))
            Logger() << kCreateFunction << "no answer to the name request; nothing created";
    }
    {
        std::lock_guard<std::mutex> guard(answer->mutex);
        cancelled = !answer->answered || answer->cancelled || stopRequested();
        name = answer->name;
    }
    if (cancelled)
        return;
    // The name becomes one folder in the album: a separator, "..", or a control
    // character would make it a path elsewhere.
    if (!CPB_DataSourceFile::isPlainName(name)) {
        Logger() << kCreateFunction << "refused folder name:" << logVisible(name);
        CMessageShower::showBalloon(CString("Invalid folder name"), CMessageShower::mtWarning);
        return;
    }
    const std::shared_ptr<CPB_BrowserAccess> access = browser();
    if (!access || !access->hasGridView())
        return;
    const std::shared_ptr<CPB_OperationsModel> model = access->gridModel();
    if (!model)
        return;
    if (m_groupId == kShownAlbum)
        model->createAlbum(name);
    else
        model->createAlbumIntoGroup(m_groupId, name);
}
