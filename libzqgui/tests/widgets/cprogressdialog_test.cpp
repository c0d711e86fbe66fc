// The progress dialog: its registration, its XML (the last background colour, the three
// children found by name anywhere below it, children of the wrong class left alone), the
// setters reaching only what they name, and a real dialog under the X server cancelled by
// an xdotool click on its button.
#include "common/cguiclassfabric.h"
#include "support/fonttestenv.h"
#include "widgets/basicwidgets_support.h"
#include "widgets/cbutton.h"
#include "widgets/clabel.h"
#include "widgets/cprogressbar.h"
#include "widgets/cprogressdialog.h"
#include "support/shotfolder.h"

#include <gtest/gtest.h>

#include <string>

using namespace basicwidgets;

namespace {

std::shared_ptr<CProgressDialog> loadDialog(const std::string& xml)
{
    CWidget::registerInFabric();
    CProgressDialog::registerInFabric();
    return std::dynamic_pointer_cast<CProgressDialog>(loadXml(xml));
}

// The dialog of the live-view's shooting run, its button inside a container.
const char* const kDialogXml = R"(<widget type="CProgressDialog" name="dialog">
    <geometry left="20" top="20" width="160" height="110"/>
    <background><color r="0" g="0" b="1"/></background>
    <background><color name="red"/><color r="0" g="0" b="0.5"/></background>
    <children>
        <widget type="CProgressBar" name="Progress">
            <geometry left="10" top="10" width="140" height="10"/>
            <fillBorder value="0"/>
            <fill color="white"/>
        </widget>
        <widget type="CLabel" name="lblNum">
            <geometry left="10" top="30" width="140" height="20"/>
            <text value="0 / 0"/>
        </widget>
        <widget type="CWidget" name="buttons">
            <geometry left="0" top="60" width="160" height="50"/>
            <children>
                <widget type="CButton" name="CancelBtn">
                    <geometry left="40" top="5" width="80" height="40"/>
                    <state type="normal"><fill_rect><color name="green"/></fill_rect></state>
                    <state type="disabled"><fill_rect><color name="grey"/></fill_rect></state>
                </widget>
            </children>
        </widget>
    </children>
</widget>)";

TEST(ProgressDialog, Registration)
{
    CProgressDialog::registerInFabric();
    CWidget::registerInFabric();
    CProgressDialog::registerInFabric();
    CGuiClassFabric* fabric = CGuiClassFabric::instance();
    EXPECT_TRUE(fabric->isRegistered("CProgressDialog"));
    EXPECT_FALSE(fabric->isRegistered("cprogressdialog"));
    const std::shared_ptr<CWidget> a = fabric->createWidget("CProgressDialog");
    const std::shared_ptr<CWidget> b = fabric->createWidget("CProgressDialog");
    const auto dialog = std::dynamic_pointer_cast<CProgressDialog>(a);
    ASSERT_TRUE(dialog);
    EXPECT_NE(a, b);
    EXPECT_TRUE(dialog->dialogBackgroundColor().isNull());
    EXPECT_FALSE(dialog->progressBar());
}

TEST(ProgressDialog, XmlAndSetters)
{
    const std::shared_ptr<CProgressDialog> dialog = loadDialog(kDialogXml);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->dialogBackgroundColor(), CColorf(0, 0, 0.5f, 1)) << "the last colour wins";
    EXPECT_TRUE(dialog->backgroundColor().isNull()) << "the base widget's background is not set";
    const std::shared_ptr<CProgressBar> bar = dialog->progressBar();
    const std::shared_ptr<CLabel> label = dialog->label();
    const std::shared_ptr<CButton> button = dialog->cancelButton();
    ASSERT_TRUE(bar);
    ASSERT_TRUE(label);
    ASSERT_TRUE(button) << "found inside the container";

    dialog->setRange(0, 12);
    dialog->setProgressValue(5);
    EXPECT_EQ(bar->minValue(), 0.0f);
    EXPECT_EQ(bar->maxValue(), 12.0f);
    EXPECT_EQ(bar->value(), 5.0f);
    dialog->setLabelText("5 / 12");
    EXPECT_EQ(label->text(CWidget::stNormal).text(), CString("5 / 12"));
    EXPECT_EQ(label->text(CWidget::stDisabled).text(), CString("0 / 0")) << "only the normal caption";
    dialog->setButtonText("Cancel");
    for (CWidget::States s : {CWidget::stNormal, CWidget::stFocus, CWidget::stPressed, CWidget::stDisabled})
        EXPECT_EQ(button->textDrawer(s).text(), CString("Cancel"));
    dialog->setEnableButton(false);
    EXPECT_FALSE(button->isEnabled());
    dialog->setEnableButton(true);
    EXPECT_TRUE(button->isEnabled());

    int cancels = 0;
    CSlot cancelled(dialog->signal_cancelClicked().connect([&] { ++cancels; }));
    button->signal_clicked().invoke();
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(button->isEnabled()) << "the dialog leaves the button to its owner";
}

TEST(ProgressDialog, MissingOrMisnamedChildrenLeaveTheSettersIdle)
{
    const std::shared_ptr<CProgressDialog> dialog = loadDialog(R"(<widget type="CProgressDialog">
        <background/>
        <children>
            <widget type="CButton" name="lblNum"/>
            <widget type="CLabel" name="Progress"/>
            <widget type="CLabel" name="CancelBtn"/>
        </children>
    </widget>)");
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->dialogBackgroundColor().isNull()) << "a background without a colour stays transparent";
    EXPECT_FALSE(dialog->label());
    EXPECT_FALSE(dialog->progressBar());
    EXPECT_FALSE(dialog->cancelButton());
    auto misnamed = std::dynamic_pointer_cast<CButton>(dialog->widgetByName("lblNum"));
    ASSERT_TRUE(misnamed);
    dialog->setLabelText("x");
    dialog->setButtonText("y");
    dialog->setRange(1, 2);
    dialog->setProgressValue(1);
    dialog->setEnableButton(false);
    EXPECT_EQ(misnamed->textDrawer(CWidget::stNormal).text(), CString(""));
    EXPECT_TRUE(misnamed->isEnabled());

    // A child that is gone leaves its setter idle too.
    const std::shared_ptr<CProgressDialog> full = loadDialog(kDialogXml);
    ASSERT_TRUE(full);
    full->children().removeAllChildren();
    EXPECT_FALSE(full->label());
    full->setLabelText("z");
    full->setProgressValue(3);
}

class ProgressDialogWindow : public WidgetWindow
{
};

TEST_F(ProgressDialogWindow, CancelledByAClick)
{
    const std::string why = fonttest::ensureFontEnvironment();
    if (!why.empty())
        GTEST_SKIP() << why;
    if (runTool("xdotool", {"version"}) != 0)
        GTEST_SKIP() << "xdotool is not installed";
    const std::shared_ptr<CProgressDialog> dialog = loadDialog(kDialogXml);
    ASSERT_TRUE(dialog);
    dialog->setRange(0, 4);
    dialog->setProgressValue(2);
    dialog->setLabelText("2 / 4");
    dialog->setButtonText("Cancel");
    // The owner's part: disable the button once cancel was pressed.
    int cancels = 0;
    CSlot cancelled(dialog->signal_cancelClicked().connect([&] {
        ++cancels;
        dialog->setEnableButton(false);
        dialog->setLabelText("Cancelled");
    }));
    place(dialog, 20, 20, 160, 110);

    // The dialog's dark blue fills its corner and shows through the bar's empty half; the
    // green button shows in its place.
    ASSERT_TRUE(waitForPixels([&](const QImage& image) {
        return pixelIs(image, 22, 127, 0, 0, 128) && pixelIs(image, 65, 88, 0, 255, 0)
            && pixelIs(image, 60, 35, 255, 255, 255) && pixelIs(image, 140, 35, 0, 0, 128);
    })) << "the dialog was not drawn";
    saveShot(grabScreen(), "progressdialog.png");

    const QPoint g = global(100, 105);
    ASSERT_EQ(runTool("xdotool", {"mousemove", "--sync", QString::number(g.x()), QString::number(g.y())}), 0);
    ASSERT_EQ(runTool("xdotool", {"click", "1"}), 0);
    ASSERT_TRUE(waitUntil([&] { return cancels == 1; })) << "the click did not cancel";
    EXPECT_FALSE(dialog->cancelButton()->isEnabled());
    EXPECT_EQ(dialog->label()->text(CWidget::stNormal).text(), CString("Cancelled"));
    // The disabled button is drawn grey, and a second click cancels nothing.
    EXPECT_TRUE(waitForPixels([&](const QImage& image) { return !pixelIs(image, 65, 88, 0, 255, 0); }));
    saveShot(grabScreen(), "progressdialog-cancelled.png");
    ASSERT_EQ(runTool("xdotool", {"click", "1"}), 0);
    root->log.clear();
    const QPoint elsewhere = global(5, 5);
    ASSERT_EQ(runTool("xdotool", {"mousemove", "--sync", QString::number(elsewhere.x()), QString::number(elsewhere.y())}), 0);
    ASSERT_EQ(runTool("xdotool", {"click", "1"}), 0);
    ASSERT_TRUE(waitUntil([&] {
        for (const std::string& line : root->log)
            if (line.rfind("MouseUp", 0) == 0)
                return true;
        return false;
    })) << "the later click on the root did not arrive";
    EXPECT_EQ(cancels, 1);
}

} // namespace
