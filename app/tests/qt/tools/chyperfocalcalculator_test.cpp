// The hyperfocal calculator over its controller with our PTP/IP test camera: before binding
// it shows an unknown focal length and no results; the distance goes through feet,
// centimetres, inches and metres with the combo chosen by real X input and never drifts
// (5 m stays 5 m however often it is shown in feet as 16.4); a typed distance in feet is
// kept as typed; typed apertures are sent as the C locale reads them, a refill of the
// combos does not change the aperture, and the results for 50 mm at f/8 with a circle of
// confusion of 0.03 mm read a hyperfocal distance of 10.47 m; the marked language shows
// no raw key and keeps the unit.
#include "qt/chyperfocalcalculator.h"
#include "ui_chyperfocalcalculator.h"

#include "controllers/remote/ccnthyperfocalcalc.h"

#include "support/apptest.h"
#include "support/hostsupport.h"
#include "support/panelbench.h"
#include "qt/tools/toolcombos.h"
#include "support/xinput.h"

#include <QApplication>
#include <QLineEdit>

#include <cmath>

#include <gtest/gtest.h>

namespace {

using Hf = CCntHyperFocalCalc;

class HyperfocalCalculator : public ::testing::Test
{
protected:
    void SetUp() override
    {
        APP_TEST_NEEDS_DISPLAY();
        bench = std::make_unique<PanelBench>();
        ASSERT_EQ(bench->failure(), "");
        controller = bench->root->hfCalc();
        ASSERT_TRUE(controller);
        host = std::make_unique<QWidget>();
        dialog = new CHyperFocalCalculator(host.get());
        ui = dialog->form();
    }
    void TearDown() override
    {
        host.reset();
        bench.reset();
    }

    // Binds and shows the dialog and waits for the controller's first notifications.
    void bindAndShow()
    {
        dialog->setControllers(bench->root);
        bench->startTicking();
        ASSERT_TRUE(showAndWait(host.get()));
        ASSERT_TRUE(showAndWait(dialog));
        ASSERT_TRUE(bench->waitFor([&] {
            return ui->m_cbDistanceUnits->count() == 4 && ui->m_cbCoC->count() == 7 && ui->m_cbAperture->count() > 10
                   && !ui->m_lblHFResult->text().isEmpty();
        })) << ui->m_cbDistanceUnits->count() << " units, " << ui->m_cbCoC->count() << " circles, "
            << ui->m_cbAperture->count() << " apertures, result " << ui->m_lblHFResult->text().toStdString();
    }

    bool chooseUnit(Hf::DistanceUnit unit)
    {
        return xChooseComboItem(ui->m_cbDistanceUnits, comboRowOfId(ui->m_cbDistanceUnits, int(unit)))
               && bench->waitFor([&] { return controller->distanceUnits() == unit; });
    }

    // Replaces the text of a field by typing, as a user does, and waits until the field
    // shows it (the keys reach the window after xdotool is done).
    bool typeInto(QWidget* field, const QString& text)
    {
        auto* edit = qobject_cast<QLineEdit*>(field);
        if (!edit)
            edit = field->findChild<QLineEdit*>();
        field->setFocus();
        return edit && bench->waitFor([&] { return field->hasFocus(); }) && xKeys(field, {QStringLiteral("ctrl+a")})
               && (text.isEmpty() ? xKeys(field, {QStringLiteral("BackSpace")}) : xType(field, text))
               && bench->waitFor([&] { return edit->text() == text; });
    }

    std::unique_ptr<PanelBench> bench;
    std::shared_ptr<CCntHyperFocalCalc> controller;
    std::unique_ptr<QWidget> host;
    CHyperFocalCalculator* dialog = nullptr;
    Ui_CHyperFocalCalculator* ui = nullptr;
};

} // namespace

TEST_F(HyperfocalCalculator, DistanceRoundTripsThroughEveryUnitWithoutDrift)
{
    EXPECT_EQ(ui->m_sbFocalLen->text(), QStringLiteral("[?]"));
    EXPECT_TRUE(ui->m_lblHFResult->text().isEmpty());
    EXPECT_TRUE(ui->m_lblDofResult->text().isEmpty());
    bindAndShow();
    ASSERT_EQ(controller->distance(), 5.0);
    EXPECT_EQ(ui->m_sbDistanceToSubject->value(), 5.0);

    struct Shown
    {
        Hf::DistanceUnit unit;
        double shown;
    };
    // 5 m in each unit, one decimal as the box shows it; twice round, so that a drift
    // would add up.
    const Shown fiveMetres[] = {{Hf::duFeet, 16.4},  {Hf::duMeter, 5.0},   {Hf::duCentimeter, 500.0},
                                {Hf::duInch, 196.9}, {Hf::duFeet, 16.4},   {Hf::duCentimeter, 500.0},
                                {Hf::duMeter, 5.0}};
    for (const Shown& s : fiveMetres) {
        SCOPED_TRACE(testing::Message() << "unit " << int(s.unit));
        ASSERT_TRUE(chooseUnit(s.unit));
        EXPECT_TRUE(bench->waitFor([&] { return std::abs(ui->m_sbDistanceToSubject->value() - s.shown) < 1e-9; }))
            << ui->m_sbDistanceToSubject->value();
        EXPECT_EQ(controller->distance(), 5.0) << "the shown value went back to the controller";
    }
    // The stored distance was never changed: still the default, or 5 when it was written.
    const std::string stored = iniValue(commonIniPath(), QStringLiteral("HyperFocalCalculator"), QStringLiteral("Distance"));
    EXPECT_TRUE(stored == "<missing>" || stored == "5") << stored;
    saveScreenshot(dialog, QStringLiteral("hyperfocal_metres"));

    // A distance typed in feet is the user's: 10 ft is 3.048 m, shown as 3.0 m and 10.0 ft
    // again, and never rounded to 3 m.
    ASSERT_TRUE(chooseUnit(Hf::duFeet));
    ASSERT_TRUE(typeInto(ui->m_sbDistanceToSubject, QStringLiteral("10")));
    ASSERT_TRUE(bench->waitFor([&] { return std::abs(controller->distance() - 3.048) < 1e-9; }))
        << controller->distance();
    ASSERT_TRUE(chooseUnit(Hf::duMeter));
    EXPECT_TRUE(bench->waitFor([&] { return ui->m_sbDistanceToSubject->value() == 3.0; }));
    ASSERT_TRUE(chooseUnit(Hf::duFeet));
    EXPECT_TRUE(bench->waitFor([&] { return ui->m_sbDistanceToSubject->value() == 10.0; }));
    EXPECT_NEAR(controller->distance(), 3.048, 1e-9);
    saveScreenshot(dialog, QStringLiteral("hyperfocal_feet"));
}

TEST_F(HyperfocalCalculator, TypedAperturesAndTheResults)
{
    bindAndShow();
    QLineEdit* edit = ui->m_cbAperture->lineEdit();
    ASSERT_TRUE(edit);
    struct Typed
    {
        const char* text;
        double sent;   // what the controller holds afterwards
    };
    // Every text that reads as a number while it is typed is sent; "5,6" reads as 5 and
    // then as nothing; an empty field sends nothing.
    const Typed typed[] = {{"5.6", 5.6}, {"8", 8.0}, {"5,6", 5.0}, {"", 5.0}, {"11", 11.0}};
    for (const Typed& t : typed) {
        SCOPED_TRACE(t.text);
        ASSERT_TRUE(typeInto(edit, QString::fromLatin1(t.text)));
        EXPECT_TRUE(bench->waitFor([&] { return controller->aperture() == t.sent; })) << controller->aperture();
    }

    // A refill of the combos (every show does one) leaves the aperture as it is: the
    // editable box does not take its first item for a typed value.
    controller->setAperture(8.0);
    dialog->setAperture(8.0);
    EXPECT_EQ(edit->text(), QStringLiteral("8.0"));
    dialog->hide();
    ASSERT_TRUE(showAndWait(dialog));
    ASSERT_TRUE(bench->waitFor([&] { return ui->m_cbAperture->count() > 10; }));
    for (int i = 0; i < 5; ++i)
        bench->runtime->core->onUpdate();
    EXPECT_EQ(controller->aperture(), 8.0);
    EXPECT_EQ(edit->text(), QStringLiteral("8.0"));

    // A chosen item sends the number in its text, not its id.
    const int row = ui->m_cbAperture->findText(QStringLiteral("4"));
    ASSERT_GE(row, 0);
    ASSERT_NE(ui->m_cbAperture->itemData(row).toInt(), 4);
    ASSERT_TRUE(xChooseComboItem(ui->m_cbAperture, row));
    EXPECT_TRUE(bench->waitFor([&] { return controller->aperture() == 4.0; })) << controller->aperture();

    // 50 mm at f/8 with 0.03 mm: 50^2 / (8 * 0.03) + 50 mm = 10.47 m.
    ASSERT_TRUE(typeInto(edit, QStringLiteral("8")));
    ASSERT_TRUE(bench->waitFor([&] { return controller->aperture() == 8.0; }))
        << controller->aperture() << " typed " << edit->text().toStdString();
    ASSERT_TRUE(typeInto(ui->m_sbFocalLen, QStringLiteral("50")));
    ASSERT_TRUE(xChooseComboItem(ui->m_cbCoC, comboRowOfId(ui->m_cbCoC, Hf::coc030)));
    EXPECT_TRUE(bench->waitFor([&] { return ui->m_lblHFResult->text().contains(QStringLiteral("10.47")); }))
        << ui->m_lblHFResult->text().toStdString();
    EXPECT_EQ(ui->m_lblHFResult->text(), ui->m_lblHfSubjectDistance->text());
    EXPECT_TRUE(ui->m_lblHFResult->text().startsWith(QStringLiteral("<b>")));
    saveScreenshot(dialog, QStringLiteral("hyperfocal_results"));
}

TEST_F(HyperfocalCalculator, MarkedLanguageShowsNoRawKeyAndKeepsTheUnit)
{
    bindAndShow();
    ASSERT_TRUE(chooseUnit(Hf::duFeet));
    MarkedLanguage marked(bench->runtime->settings);
    ASSERT_TRUE(marked.ok());
    EXPECT_TRUE(rawKeys(dialog).isEmpty()) << rawKeys(dialog).join('\n').toStdString();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("«CC_Hyperfocal_Distance_Calc»"));
    EXPECT_EQ(ui->coc_label->text(), QStringLiteral("«CC_CoC»"));
    EXPECT_EQ(ui->m_cbDistanceUnits->currentData().toInt(), int(Hf::duFeet));
    EXPECT_EQ(controller->distanceUnits(), Hf::duFeet);
    EXPECT_EQ(controller->distance(), 5.0);
    saveScreenshot(dialog, QStringLiteral("hyperfocal_marked"));
}

// The window closed while it is shown with the focus in its editable aperture box (the main
// window deletes it so at the end): the box's report of its text on losing the focus no
// longer reaches the window being destroyed.
TEST_F(HyperfocalCalculator, DeletedWhileShownWithTheFocusInABox)
{
    bindAndShow();
    QLineEdit* edit = ui->m_cbAperture->lineEdit();
    ASSERT_TRUE(edit);
    QApplication::setActiveWindow(dialog);
    edit->setFocus();
    ASSERT_TRUE(bench->waitFor([&] { return edit->hasFocus(); }));
    // The box holds the text of another of its items, as after typing it: losing the focus
    // chooses that item.
    QComboBox* box = ui->m_cbAperture;
    const int other = box->currentIndex() == 0 ? 1 : 0;
    edit->setText(box->itemText(other));
    ASSERT_NE(box->itemText(box->currentIndex()), edit->text());
    delete dialog;
    dialog = nullptr;
    ui = nullptr;
    EXPECT_TRUE(bench->waitFor([] { return true; }));
}
