#pragma once
// Test helpers for the browser's operations: a browser that records what the operations
// do to it, a folder source over a folder of the test's, programs run with posix_spawn,
// and waits on an operation's finished signal while its queue is drained like the
// browser's tick.

#include "operations/cpb_browseraccess.h"
#include "operations/cpb_operationbase.h"
#include "sources/cpb_datasourcefile.h"

#include "common/cpixelbuffer.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace gallerytest {

class RecordingBrowser : public CPB_BrowserAccess
{
public:
    std::shared_ptr<CPB_Clipboard> clipboard() const override;
    void setClipboard(const std::shared_ptr<CPB_Clipboard>& clipboard) override;
    bool hasGridView() const override { return grid; }
    unsigned int numSelected() const override;
    std::shared_ptr<CPB_Clipboard> allSelectedItems() const override;
    void setEnableSelectMode(bool enable) override;
    void clearSelection() override;
    std::shared_ptr<CPB_OperationsModel> gridModel() const override;
    std::shared_ptr<CProgressDialog> progressDialog() const override { return dialog; }
    std::shared_ptr<CProgressRound> progressRound() const override { return nullptr; }
    void showPhotoView(bool show) override;
    void setImageInPhotoView(const CPixelBuffer& image) override;
    void setImageRotation(const CAngle& angle) override;

    void select(const std::vector<std::shared_ptr<CPB_DS_Item>>& items);
    void setModel(const std::shared_ptr<CPB_OperationsModel>& model);

    bool grid = true;
    std::shared_ptr<CProgressDialog> dialog;
    // What the operations did, read on the test's thread after the queue ran.
    bool selectMode = true;
    bool photoViewShown = false;
    int imagesShown = 0;
    int lastImageWidth = 0;
    CPixelBuffer lastImage;
    float rotationDegrees = -1.0f;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<CPB_Clipboard> m_clipboard;
    std::vector<std::shared_ptr<CPB_DS_Item>> m_selection;
    std::shared_ptr<CPB_OperationsModel> m_model;
};

// A progress dialog whose bar records every value it is given, in `values`.
std::shared_ptr<CProgressDialog> recordingDialog(std::shared_ptr<std::vector<float>>& values);

// A folder source rooted at `folder`, with its root album read once.
std::shared_ptr<CPB_DataSourceFile> folderSource(const std::string& folder);

// The album's items, by name.
std::vector<std::shared_ptr<CPB_DS_Item>> albumItems(const std::shared_ptr<CPB_DS_Album>& album);

// Runs the program with its arguments through posix_spawnp (no shell); its exit code, or
// -1 when it could not run. Its output goes to `output` when given.
int spawn(const std::string& program, const std::vector<std::string>& arguments, std::string* output = nullptr);

// Starts nothing: drains the operation's queue (like the browser's tick) until the
// operation's finished signal came; false once the process's other threads have stood
// still for kOperationStallSeconds (the operation hangs), or after `timeout` in all.
// `started` runs the start.
constexpr int kOperationStallSeconds = 60;
bool runUntilFinished(CPB_OperationBase& operation, const std::function<bool()>& start,
                      std::chrono::milliseconds timeout = std::chrono::minutes(5));

// A private folder on a tmpfs (/dev/shm), or empty with the reason in `why`.
std::string tmpfsFolder(std::string* why);

} // namespace gallerytest
