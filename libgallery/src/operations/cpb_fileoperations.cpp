#include "operations/cpb_fileoperations.h"

#include "sources/cpb_datasourcefile.h"

#include "core/capplication.h"
#include "core/cmessageshower.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "core/logvisible.h"

#include <cerrno>
#include <cstring>

namespace {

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

// One line of the report for a file that was not written: its name (control characters
// shown as escapes, so that a name holding a line break stays on its line) and why.
CString failureLine(const CPB_ImportFailure& failure)
{
    switch (failure.cause) {
    case ENOSPC:
    case EDQUOT:
        return CApplication::translate("CC_Paste_Failed_No_Space").arg(logVisible(failure.name));
    case EROFS:
    case EACCES:
    case EPERM:
        return CApplication::translate("CC_Paste_Failed_Read_Only").arg(logVisible(failure.name));
    case EINVAL:
    case ENAMETOOLONG:
    case EILSEQ:
        return CApplication::translate("CC_Paste_Failed_Name").arg(logVisible(failure.name));
    case EEXIST:
        return CApplication::translate("CC_Paste_Failed_Name_Taken").arg(logVisible(failure.name));
    case 0:
        return CApplication::translate("CC_Paste_Failed_Unknown").arg(logVisible(failure.name));
    default:
        return CApplication::translate("CC_Paste_Failed_Other").arg(logVisible(failure.name)).arg(CString(std::strerror(failure.cause), -1));
    }
}

} // namespace

CString CPB_OperationPaste::reportText(const CPB_ImportReport& report, uint64_t total)
{
    constexpr size_t kMostListed = 20;
    const CString counts = CString(static_cast<int>(report.copied.size()));
    const CString all = CString(static_cast<int>(total));
    // A paste of one file has texts of its own, so its count reads right.
    const char* key = total == 1 ? (report.stopped ? "CC_Paste_Stopped_One" : "CC_Paste_Incomplete_One")
                                 : (report.stopped ? "CC_Paste_Stopped" : "CC_Paste_Incomplete");
    CString text = CApplication::translate(key).arg(counts).arg(all);
    if (report.stopped && !report.copied.empty())
        text = text + " " + nameList(report.copied);
    for (size_t i = 0; i < report.failed.size() && i < kMostListed; ++i)
        text = text + "\n" + failureLine(report.failed[i]);
    if (report.failed.size() > kMostListed)
        text = text + "\n...";
    return text;
}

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
        // A paste that stopped or could not write every file says which files arrived and
        // which did not, with the reason of each, so that the user knows what to do.
        if (!report.failed.empty() || report.stopped) {
            const CString text = reportText(report, total);
            Logger() << QR_LOG_FUNCTION << logVisible(text);
            if (report.failed.empty())
                CMessageShower::showBalloon(text, CMessageShower::mtInfo);
            else
                CMessageShower::showMessage(CString("ALS_PASTE"), text, CMessageShower::mtWarning);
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
            Logger() << QR_LOG_FUNCTION << "no answer to the name request; nothing created";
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
        Logger() << QR_LOG_FUNCTION << "refused folder name:" << logVisible(name);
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
