#pragma once
// Helpers of the tool panels' tests: the program's core runtime over our PTP/IP test camera
// (a Nikon body on loopback with exposure, flash and white-balance settings) and, when
// asked, a Trinamic rail answering on a pseudo-terminal, ticked by a Qt timer as the main
// window's timer ticks it; and a language in which every translation key of the program
// reads as a marked text.

#include "controllers/remote/ccontrollersremote.h"

#include "support/apptest.h"
#include "support/cntcorefixture.h"
#include "support/ptpipresponder.h"
#include "steppers/tmclptyresponder.h"
#include "utilities/ctranslatorqt.h"

#include <QColor>
#include <QSize>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CDeviceListInfo;

class PanelBench
{
public:
    // With `rail`, a Trinamic module on a pseudo-terminal is plugged in before anything else;
    // with `burstHelper`, the camera core keeps the real burst frame-rate helper.
    explicit PanelBench(bool rail = false, bool burstHelper = false);
    ~PanelBench();
    PanelBench(const PanelBench&) = delete;
    PanelBench& operator=(const PanelBench&) = delete;

    // Empty when the bench is ready, else why it is not.
    const std::string& failure() const { return m_failure; }

    // Starts the update timer (every 10 ms, as the main window's).
    void startTicking();
    // Runs the event loop, with the core ticking, until `done` holds; false after the bound.
    bool waitFor(const std::function<bool()>& done, int ms = 60000);
    // The user's entry for the test camera under `name`, not selected; its node, or null.
    std::shared_ptr<CDeviceListInfo> addCameraEntry(const char* name = "Nikon on the bench");
    // The user's entry for the test camera, selected; true once its session started.
    bool connectCamera();
    // The node of the rail, or null.
    std::shared_ptr<CDeviceListInfo> railNode() const;

    PtpIpResponder camera;
    std::unique_ptr<qrtest::TmclPtyResponder> module;
    std::unique_ptr<qrtest::CoreRuntime> runtime;
    std::shared_ptr<CControllersRemote> root;

private:
    QTimer m_ticker;
    std::string m_failure;
};

class QComboBox;

// Makes the English file copied beside the program the current language; empty when it is,
// else why not.
std::string useProgramEnglish();

// Opens the combo box's list with a click and clicks the item at `row` in it (real X input);
// false when the list did not open or the clicks failed.
bool xChooseComboItem(QComboBox* box, int row);
// The ids (Qt::UserRole) of the current items of the boxes, -1 for a box without one.
std::vector<int> currentIds(const std::vector<QComboBox*>& boxes);
// The boxes' item texts that hold a translation key outside the marks of MarkedLanguage.
QStringList rawComboTexts(const std::vector<QComboBox*>& boxes);

// The mean colour, as red, green and blue from 0 to 1, of the widget's pixels as its window
// shows them, and the colour of its top-left pixel.
bool meanColour(QWidget* widget, double rgb[3], QColor* corner = nullptr);
// The same by ImageMagick for one of the panels' icon files (below app/resources/panels),
// scaled to `size` over the background colour: the reference a shown icon is held to.
bool iconMeanColour(const QString& icon, const QSize& size, const QColor& background, double rgb[3]);

// Every "CC_..." and "ALS_..." key in the program's sources mapped to "«key»", as a
// translation file of the settings' home; while it lives it is the current language and
// the program's translator adapter is installed into Qt (which sends every widget a
// language change).
class MarkedLanguage
{
public:
    explicit MarkedLanguage(const PrivateSettings& settings);
    ~MarkedLanguage();
    bool ok() const { return m_ok; }
    int keyCount() const { return m_keys; }

private:
    CTranslatorQt m_translator;
    std::unique_ptr<ScopedTranslator> m_installed;
    bool m_ok = false;
    int m_keys = 0;
};
