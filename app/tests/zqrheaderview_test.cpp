// The header view with plus/minus buttons on its inner columns.
#include "plusminusbutton.h"
#include "zqrheaderview.h"

#include "support/apptest.h"
#include "support/hostsupport.h"
#include "support/xinput.h"

#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QToolButton>

namespace {

class PlusMinusHeader : public ::testing::Test
{
protected:
    void SetUp() override
    {
        APP_TEST_NEEDS_DISPLAY();
    }

    // A table of `columns` columns whose header is a ZqrHeaderView.
    void make(int columns)
    {
        model = std::make_unique<QStandardItemModel>(3, columns);
        for (int c = 0; c < columns; ++c)
            model->setHeaderData(c, Qt::Horizontal, QStringLiteral("EV %1").arg(c - 2));
        table = std::make_unique<QTableView>();
        header = new ZqrHeaderView(table.get());
        table->setHorizontalHeader(header);
        table->setModel(model.get());
        table->resize(600, 200);
    }

    std::unique_ptr<QStandardItemModel> model;
    std::unique_ptr<QTableView> table;
    ZqrHeaderView* header = nullptr;
};

} // namespace

TEST_F(PlusMinusHeader, InnerColumnsGetButtonsAndReportTheirColumn)
{
    make(5);
    header->createHeaderWidgets();
    EXPECT_EQ(header->headerWidget(0), nullptr);
    EXPECT_EQ(header->headerWidget(4), nullptr);
    for (int c = 1; c <= 3; ++c)
        ASSERT_NE(header->headerWidget(c), nullptr) << c;
    ASSERT_TRUE(showAndWait(table.get()));
    QWidget* pair = header->headerWidget(2);
    ASSERT_TRUE(waitUntil([&] {
        return pair->geometry().right() == header->sectionViewportPosition(2) + header->sectionSize(2) - 1;
    }));

    QSignalSpy plus(header, &ZqrHeaderView::plusButtonClicked);
    QSignalSpy minus(header, &ZqrHeaderView::minusButtonClicked);
    auto* plusButton = pair->findChild<QToolButton*>(QStringLiteral("plusBtn"));
    auto* minusButton = pair->findChild<QToolButton*>(QStringLiteral("minusBtn"));
    ASSERT_TRUE(xClick(plusButton, plusButton->rect().center()));
    ASSERT_TRUE(waitUntil([&] { return plus.count() == 1; }));
    EXPECT_EQ(plus.at(0).at(0).toInt(), 2);
    ASSERT_TRUE(xClick(minusButton, minusButton->rect().center()));
    ASSERT_TRUE(waitUntil([&] { return minus.count() == 1; }));
    EXPECT_EQ(minus.at(0).at(0).toInt(), 2);
    EXPECT_EQ(plus.count(), 1);
    saveScreenshot(table.get(), QStringLiteral("zqrheaderview"));
}

TEST_F(PlusMinusHeader, TwoColumnsGetNoneAndEmptyMapsAreRefused)
{
    make(2);
    header->createHeaderWidgets();
    EXPECT_EQ(header->headerWidget(0), nullptr);
    EXPECT_EQ(header->headerWidget(1), nullptr);
    EXPECT_FALSE(header->setHeaderWidgets({}));
    QMap<int, QWidget*> tooMany{{0, new QWidget}, {1, new QWidget}, {2, new QWidget}};
    EXPECT_FALSE(header->setHeaderWidgets(tooMany));
    qDeleteAll(tooMany);
}

TEST_F(PlusMinusHeader, WidgetsFollowResizedSectionsAndAreSqueezed)
{
    make(4);
    header->createHeaderWidgets();
    ASSERT_TRUE(showAndWait(table.get()));
    QWidget* pair = header->headerWidget(1);
    const int hint = pair->sizeHint().width();
    header->setMinimumSectionSize(4);
    header->resizeSection(1, hint + 40);
    ASSERT_TRUE(waitUntil([&] {
        const int end = header->sectionViewportPosition(1) + header->sectionSize(1);
        return pair->geometry() == QRect(end - hint, 0, hint, header->height());
    }));
    // Narrower than the buttons: squeezed to the section's width less 2.
    header->resizeSection(1, hint / 2);
    ASSERT_TRUE(waitUntil([&] { return pair->width() == hint / 2 - 2; }));
    // Columns to its left move it along.
    const int before = pair->x();
    header->resizeSection(0, header->sectionSize(0) + 30);
    ASSERT_TRUE(waitUntil([&] { return pair->x() == before + 30; }));
    EXPECT_GE(header->sizeHint().height(), header->fontMetrics().lineSpacing() + 15);
    // The section's size from its contents leaves room for the buttons.
    EXPECT_GE(header->sectionSizeHint(1), hint + 2);
}

TEST_F(PlusMinusHeader, LanguageChangeKeepsTheButtons)
{
    make(4);
    header->createHeaderWidgets();
    ASSERT_TRUE(showAndWait(table.get()));
    QWidget* pair = header->headerWidget(2);
    MarkingTranslator marks;
    ScopedTranslator installed(&marks);
    EXPECT_EQ(header->headerWidget(2), pair);
    EXPECT_EQ(pair->findChild<QToolButton*>(QStringLiteral("plusBtn"))->text(), QStringLiteral("«+»"));
    EXPECT_EQ(pair->windowTitle(), QStringLiteral("«PlusMinusButton»"));
}
