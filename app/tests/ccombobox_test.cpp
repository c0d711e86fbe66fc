// Id combo boxes, the colour picker and the tree widget with its item data.
#include "ccombobox.h"
#include "ctreewidget.h"

#include "support/apptest.h"
#include "support/hostsupport.h"

#include <QVBoxLayout>

TEST(IdComboBox, SelectsByIdAndKeepsASelectionWhileItHasItems)
{
    APP_TEST_NEEDS_DISPLAY();
    CComboBox combo(nullptr);
    combo.addItem(QStringLiteral("ISO 100"), 100);
    combo.addItem(QStringLiteral("ISO 200"), 200);
    combo.addItem(QStringLiteral("ISO 200 again"), 200);
    combo.setCurrentId(200);
    EXPECT_EQ(combo.currentIndex(), 1);
    combo.setCurrentId(999);
    EXPECT_EQ(combo.currentIndex(), 1);
    {
        MarkingTranslator marks;
        ScopedTranslator installed(&marks);
        EXPECT_EQ(combo.currentIndex(), 1);
        EXPECT_EQ(combo.currentData().toInt(), 200);
    }

    // Dropping to no selection brings the remembered row back.
    combo.setCurrentIndex(2);
    combo.setCurrentIndex(-1);
    EXPECT_EQ(combo.currentIndex(), 2);
    combo.clear();
    EXPECT_EQ(combo.currentIndex(), -1);
    EXPECT_EQ(combo.count(), 0);
}

TEST(ColorPicker, PaintsTheCurrentColourBesideTheArrow)
{
    APP_TEST_NEEDS_DISPLAY();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* picker = new CColorPickerComboBox(&window);
    layout->addWidget(picker);
    picker->setFixedSize(160, 30);
    picker->addColor(QColor(255, 0, 0), 1);
    picker->addColor(QColor(0, 160, 255), 2);
    EXPECT_EQ(picker->itemData(1, Qt::UserRole).toInt(), 2);
    EXPECT_EQ(picker->itemData(1, Qt::BackgroundRole).value<QColor>(), QColor(0, 160, 255));
    EXPECT_TRUE(picker->itemText(1).isEmpty());
    picker->setCurrentIndex(1);
    ASSERT_TRUE(showAndWait(&window));
    const QImage shot = picker->grab().toImage();
    const QColor blue(0, 160, 255);
    EXPECT_EQ(QColor(shot.pixel(5, 5)), blue);
    EXPECT_EQ(QColor(shot.pixel(160 - 36, 30 - 6)), blue);
    EXPECT_NE(QColor(shot.pixel(160 - 35, 15)), blue);
    EXPECT_NE(QColor(shot.pixel(4, 15)), blue);
    saveScreenshot(&window, QStringLiteral("colorpicker"));

    picker->clear();
    EXPECT_TRUE(picker->colors().isEmpty());
    const QImage plain = picker->grab().toImage();
    EXPECT_NE(QColor(plain.pixel(10, 10)), blue);
}

TEST(AppTreeWidget, ItemsCarryDataAndThePopupGrowsWithRows)
{
    APP_TEST_NEEDS_DISPLAY();
    QWidget popup(nullptr, Qt::Popup);
    auto* layout = new QVBoxLayout(&popup);
    auto* tree = new CTreeWidget(&popup);
    layout->addWidget(tree);
    tree->setColumnCount(2);
    int value = 0;
    auto* item = new CTreeWidgetItem(tree, QTreeWidgetItem::UserType);
    item->setText(0, QStringLiteral("Canon EOS"));
    item->setPtr(&value);
    item->setValue(42);
    item->setType(7);
    EXPECT_EQ(item->ptr(), &value);
    EXPECT_EQ(item->value(), 42u);
    EXPECT_EQ(item->type(), 7u);
    EXPECT_EQ(static_cast<QTreeWidgetItem*>(item)->type(), int(QTreeWidgetItem::UserType));
    auto* child = new CTreeWidgetItem(item, QTreeWidgetItem::Type);
    EXPECT_EQ(child->type(), 0u);
    EXPECT_EQ(child->ptr(), nullptr);

    struct Columns : CTreeWidget
    {
        using QTreeView::sizeHintForColumn;
    };
    auto* columns = static_cast<Columns*>(tree);
    const int width = columns->sizeHintForColumn(0) + columns->sizeHintForColumn(1) + tree->indentation();
    EXPECT_EQ(tree->sizeHint().width(), width);
    // A wider row widens the popup that holds the tree.
    ASSERT_TRUE(showAndWait(&popup));
    const int before = popup.sizeHint().width();
    auto* wide = new CTreeWidgetItem(tree, QTreeWidgetItem::Type);
    wide->setText(0, QStringLiteral("Nikon Z 8 on the studio server behind the long corridor"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_GT(popup.sizeHint().width(), before);
    saveScreenshot(&popup, QStringLiteral("treewidget"));
}
