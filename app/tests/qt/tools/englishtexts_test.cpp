// The tool panels, the device-list popup and the depth-of-field calculator under the real
// English translation file copied beside the program: once a camera is connected none of
// their labels, buttons, combo items, check boxes, group titles, window titles or tool tips
// shows a text that looks like a translation key, including the texts the panels make at
// run time from the camera's values. That the English file has a text for every key the
// code names is checked over the sources (languages/english_test.cpp).
#include "qt/cburststackingsettings.h"
#include "qt/cdlgserverparams.h"
#include "qt/cdofcalculator.h"
#include "qt/chyperfocalcalculator.h"
#include "qt/cserverlistwindow.h"
#include "qt/tools/cadvancedsettings.h"
#include "qt/tools/ccamerasettings.h"
#include "qt/tools/cdlgdevicelist.h"
#include "qt/tools/cdlgebmanual.h"
#include "qt/tools/cexposurebracketing.h"
#include "qt/tools/cfocusbracketing.h"
#include "qt/tools/chistogram.h"
#include "ui_cadvancedsettings.h"
#include "ui_ccamerasettings.h"
#include "ui_cexposurebracketing.h"
#include "ui_cserverlistwindow.h"
#include "ui_chyperfocalcalculator.h"
#include "ui_zqmessagebox.h"
#include "zqmessagebox.h"

#include "controllers/remote/ccntadvancedsettings.h"
#include "controllers/remote/ccntcamerasettings.h"
#include "controllers/remote/ccntexposurebracketing.h"
#include "core/capplication.h"
#include "shortcuts/cshortcutcontrol.h"
#include "utilities/ctranslatorqt.h"

#include "support/apptest.h"
#include "support/hostsupport.h"
#include "support/panelbench.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// A panel bench whose program shows the English of its translation file, copied beside it.
class EnglishTexts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        APP_TEST_NEEDS_DISPLAY();
        m_bench = std::make_unique<PanelBench>();
        ASSERT_EQ(m_bench->failure(), "");
        ASSERT_EQ(useProgramEnglish(), "");
        m_translator = std::make_unique<CTranslatorQt>();
        m_installed = std::make_unique<ScopedTranslator>(m_translator.get());
    }

    std::unique_ptr<PanelBench> m_bench;
    std::unique_ptr<CTranslatorQt> m_translator;
    std::unique_ptr<ScopedTranslator> m_installed;
};

} // namespace

TEST_F(EnglishTexts, PanelsShowNoTranslationKey)
{
    PanelBench& bench = *m_bench;

    CShortcutControl shortcuts(nullptr);
    CCameraSettings camera;
    CFocusBracketing focus;
    CAdvancedSettings advanced;
    QWidget host;
    auto* popup = new CDlgDeviceList(&host);
    camera.setControllers(bench.root);
    focus.setControllers(bench.root);
    advanced.setControllers(bench.root);
    popup->setControllers(bench.root);
    bench.startTicking();
    for (QWidget* panel : std::initializer_list<QWidget*>{&camera, &focus, &advanced})
        ASSERT_TRUE(showAndWait(panel));
    ASSERT_TRUE(bench.connectCamera());
    bench.root->advancedSettings()->updateUI();
    ASSERT_TRUE(bench.waitFor([&] {
        return camera.form()->m_cbIso->isEnabled() && camera.form()->m_cbIso->count() > 1
               && advanced.form()->m_cbWhiteBalance->isEnabled() && advanced.form()->m_cbWhiteBalance->count() > 1;
    }));
    ASSERT_TRUE(showAndWait(&host));
    ASSERT_TRUE(showAndWait(popup));
    CDOFCalculator dof(&host, bench.root->dofCalculator());
    CHistogram histogram;
    histogram.resize(300, 105);
    histogram.setControllers(bench.root);
    auto* hyperfocal = new CHyperFocalCalculator(&host);
    hyperfocal->setControllers(bench.root);
    auto* burst = new CBurstStackingSettings(&host);
    burst->setControllers(bench.root);
    for (QWidget* window : std::initializer_list<QWidget*>{&histogram, hyperfocal, burst})
        ASSERT_TRUE(showAndWait(window));
    ASSERT_TRUE(bench.waitFor([&] { return histogram.monoToggle()->isEnabled() && hyperfocal->form()->m_cbCoC->count() > 0; }));

    struct Shown {
        const char* name;
        QWidget* widget;
    };
    const Shown shown[] = {
        {"camera settings", &camera},   {"focus bracketing", &focus}, {"advanced settings", &advanced},
        {"device list", popup},         {"depth of field", &dof},     {"histogram", &histogram},
        {"hyperfocal distance", hyperfocal}, {"burst stacking", burst},
    };
    for (const Shown& s : shown) {
        const QStringList keys = keyLikeTexts(s.widget);
        EXPECT_TRUE(keys.isEmpty()) << s.name << ":\n" << keys.join('\n').toStdString();
    }
    EXPECT_EQ(camera.form()->m_lbIso->text(), QStringLiteral("ISO"));
    saveScreenshot(&camera, QStringLiteral("camerasettings_english"));
    saveScreenshot(&focus, QStringLiteral("focusbracketing_english"));
    saveScreenshot(hyperfocal, QStringLiteral("hyperfocal_english"));
    saveScreenshot(burst, QStringLiteral("burststacking_english"));
}

// What looks like a key on the screen: keys of every shape the translation file has (upper
// and lower case, words joined by "_" or after a group name by "."), and not the file names,
// addresses and numbers that texts show.
TEST(KeyLikeTexts, FindKeysOfEveryShapeAndNothingElse)
{
    APP_TEST_NEEDS_DISPLAY();
    struct Case
    {
        const char* text;
        bool key;
    };
    const Case cases[] = {
        {"CC_Image_Save_Failed", true}, {"ALS_ON", true},          {"hint_copy", true},
        {"text_no", true},              {"CheckForUpdates.Downloading", true},
        {"Compilation.Invalid_size", true}, {"Saved as ALS_FILE here", true},
        {"Live view", false},           {"QuorvanRemote.log", false}, {"IMG_0001.JPG", false},
        {"www.quorvan.com", false},     {"/home/user/my_pictures", false}, {"Version 1.2.3", false},
        {"F/2.8", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QWidget window;
        auto* label = new QLabel(QString::fromUtf8(c.text), &window);
        label->setObjectName(QStringLiteral("label"));
        EXPECT_EQ(keyLikeTexts(&window).isEmpty(), !c.key);
    }
}

// The program's question box (the one that offers to open a finished stack) with its
// "do not ask again" box: English texts only.
TEST_F(EnglishTexts, QuestionBoxShowsNoTranslationKey)
{
    ZQMessageBox box(nullptr);
    box.setText(QStringLiteral("CC_ToZendrel_mes"));
    box.setStandardButtons(QDialogButtonBox::Yes | QDialogButtonBox::No);
    ASSERT_TRUE(showAndWait(&box));
    const QStringList keys = keyLikeTexts(&box);
    EXPECT_TRUE(keys.isEmpty()) << keys.join('\n').toStdString();
    EXPECT_EQ(box.form()->checkBox->text(), QStringLiteral("Do not ask again"));
    saveScreenshot(&box, QStringLiteral("questionbox_english"));
}

// The exposure bracketing panel with a 3-shot plan, its manual table open: English texts
// only, in the combo items and in the table's headers and buttons too.
TEST_F(EnglishTexts, ExposureBracketingShowsNoTranslationKey)
{
    PanelBench& bench = *m_bench;

    QWidget host;
    auto* panel = new CExposureBracketing(&host);
    auto* layout = new QVBoxLayout(&host);
    layout->addWidget(panel);
    panel->setControllers(bench.root);
    bench.startTicking();
    ASSERT_TRUE(showAndWait(&host));
    bench.camera.setSettingValues(0xD100, {0x000103E8, 0x000100FA, 0x00010064, 0x0001001E, 0x00010001}, 0x00010064);
    ASSERT_TRUE(bench.connectCamera());
    bench.root->cameraSettings()->setCameraProperty(CCntCameraSettings::ctExposureMode, 1);
    const std::shared_ptr<CCntExposureBracketing> eb = bench.root->exposureBracketing();
    ASSERT_TRUE(bench.waitFor([&] { return eb->isEbAvailable() && panel->form()->m_cbMode->count() == 3; }));
    eb->setNumShots(2);
    ASSERT_TRUE(bench.waitFor([&] { return panel->form()->m_btManual->isEnabled(); }));
    panel->onEditManualMode();
    ASSERT_TRUE(bench.waitFor([&] { return panel->manualDialog()->isVisible(); }));
    for (QWidget* widget : std::initializer_list<QWidget*>{panel, panel->manualDialog()}) {
        const QStringList keys = keyLikeTexts(widget);
        EXPECT_TRUE(keys.isEmpty()) << keys.join('\n').toStdString();
    }
    const CString info = eb->bracketingInfo();
    EXPECT_EQ(info.toStdString().find("CC_"), std::string::npos) << info.toStdString();
    EXPECT_EQ(panel->form()->m_cbMode->itemText(0), QStringLiteral("Smart"));
    saveScreenshot(panel, QStringLiteral("exposurebracketing_english"));
    saveScreenshot(panel->manualDialog(), QStringLiteral("ebmanual_english"));
}

// The Network cameras window and its entry dialog, where a user first gives the program a
// camera on the network: English texts only, in the list's column titles too.
TEST_F(EnglishTexts, NetworkCamerasWindowShowsNoTranslationKey)
{
    CServerListWindow window(nullptr);
    window.setControllers(m_bench->root);
    ASSERT_TRUE(showAndWait(&window));
    CDlgServerParams dialog(&window);
    ASSERT_TRUE(showAndWait(&dialog));
    for (QWidget* shown : std::initializer_list<QWidget*>{&window, &dialog}) {
        const QStringList keys = keyLikeTexts(shown);
        EXPECT_TRUE(keys.isEmpty()) << keys.join('\n').toStdString();
    }
    EXPECT_EQ(window.form()->m_tree->headerItem()->text(1), QStringLiteral("Address"));
    saveScreenshot(&dialog, QStringLiteral("cdlgserverparams_english"));
}
