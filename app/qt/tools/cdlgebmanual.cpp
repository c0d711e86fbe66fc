#include "qt/tools/cdlgebmanual.h"

#include "qt/tools/tooltext.h"
#include "ui_cdlgebmanual.h"

#include "controllers/remote/ccontrollersremote.h"
#include "core/csettings.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "zqrheaderview.h"
#include "zqwidgets.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalMapper>
#include <QStandardItemModel>

#include <algorithm>

namespace {

const char* const kSource = "qt/tools/cdlgebmanual";
const char* const kGeometryKey = "Panels/State/ManualEB/Geometry";
constexpr int kColumns = 5;
constexpr int kPreviewColumn = 4;
const Qt::Alignment kAlignment = Qt::AlignLeft | Qt::AlignVCenter;

} // namespace

const QColor CEBTableDelegate::kDuplicateColour(235, 0, 0, 255);

// ---------------------------------------------------------------------------------------
// Delegate

CEBTableDelegate::CEBTableDelegate(CDlgEBManual* dialog, QWidget* parent)
    : QStyledItemDelegate(parent)
    , m_dialog(dialog)
{
}

CEBTableDelegate::~CEBTableDelegate() = default;

QWidget* CEBTableDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    if (!index.isValid())
        return nullptr;
    auto* combo = new QComboBox(parent);
    m_editor = combo;
    return combo;
}

void CEBTableDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* combo = qobject_cast<QComboBox*>(editor);
    if (!combo)
        return;
    m_row = index.row();
    m_column = index.column();
    auto* values = new QStandardItemModel(combo);
    if (m_dialog) {
        for (const CString& text : m_dialog->valueList(index.data(ebrKind).toInt())) {
            auto* item = new QStandardItem(qtText(text));
            item->setTextAlignment(kAlignment);
            values->appendRow(item);
        }
    }
    // The previous connection goes first, so that each combo reports to the delegate once.
    QObject::disconnect(combo, nullptr, this, nullptr);
    {
        const QSignalBlocker quiet(combo);
        combo->setModel(values);
        combo->setModelColumn(0);
        const QVariant value = index.data(ebrValue);
        if (value.isValid())
            combo->setCurrentIndex(value.toInt());
    }
    // Queued: the choice is written after the combo has finished processing it.
    connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), this, &CEBTableDelegate::editorIndexChanged,
            Qt::QueuedConnection);
}

void CEBTableDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    auto* combo = qobject_cast<QComboBox*>(editor);
    if (!combo || !model)
        return;
    model->setData(index, combo->currentIndex(), ebrValue);
    model->setData(index, combo->currentText(), Qt::DisplayRole);
}

void CEBTableDelegate::editorIndexChanged(int)
{
    if (m_model && m_editor)
        setModelData(m_editor, m_model, m_model->index(m_row, m_column));
}

bool CEBTableDelegate::eventFilter(QObject* object, QEvent* event)
{
    if (!event)
        return false;
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
        return true;
    return QStyledItemDelegate::eventFilter(object, event);
}

void CEBTableDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!index.data(ebrDuplicate).toBool()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem red(option);
    const QPalette::ColorRole role =
        option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text;
    red.palette.setBrush(QPalette::All, role, QBrush(kDuplicateColour));
    QStyledItemDelegate::paint(painter, red, index);
}

// ---------------------------------------------------------------------------------------
// Dialog

CDlgEBManual::CDlgEBManual(QWidget* parent)
    : CDialog(parent)
    , m_ui(new Ui_CDlgEBManual)
{
    m_ui->setupUi(this);
    m_ui->retranslateUi(this);
    m_model = new QStandardItemModel(this);
    m_previewMapper = new QSignalMapper(this);
    connect(m_previewMapper, &QSignalMapper::mappedInt, this, &CDlgEBManual::previewButtonClicked);

    QTableView* table = m_ui->exposureStepsTable;
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->setModel(m_model);
    table->setMinimumWidth(5 * table->horizontalHeader()->minimumSectionSize());
    auto* delegate = new CEBTableDelegate(this, table);
    delegate->setModel(m_model);
    table->setItemDelegate(delegate);

    connect(m_model, &QStandardItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex&) { modelDataChanged(topLeft); });
    connect(this, &QDialog::accepted, this, &CDlgEBManual::changesAccepted);
    connect(this, &QDialog::rejected, this, &CDlgEBManual::changesRejected);
}

CDlgEBManual::~CDlgEBManual()
{
    delete m_ui;
}

void CDlgEBManual::setControllers(const std::shared_ptr<CControllersRemote>& controllers)
{
    if (!controllers)
        return;
    m_controller = controllers->manualExposureBracketing();
    const std::shared_ptr<CCntManualEB> c = m_controller.lock();
    if (!c)
        return;
    m_slotClose = c->signalCloseDialog().connect([this] { onClose(); });
    m_slotAddItem = c->signalAddCBItem().connect(
        [this](CCntManualEB::ControlType type, CString text, int id) { addCBItem(type, text, id); });
    m_slotClear = c->signalClearCB().connect([this](CCntManualEB::ControlType type) { clearCB(type); });
    m_slotControlState = c->signalControlStateChanged().connect([this] { controlStateChanged(); });
    m_slotEvChanged = c->signalEvChanged().connect([this](unsigned long shot) { evChanged(shot); });
    m_slotDisable = c->signalDisableControls().connect([this](bool disabled) { setDisabled(disabled); });
}

void CDlgEBManual::onClose()
{
    close();
}

std::vector<CString>* CDlgEBManual::listOf(CCntManualEB::ControlType type)
{
    switch (type) {
    case CCntManualEB::ctShutterSpeed: return &m_ssList;
    case CCntManualEB::ctIso: return &m_isoList;
    case CCntManualEB::ctAperture: return &m_avList;
    }
    return nullptr;
}

const std::vector<CString>& CDlgEBManual::valueList(int kind) const
{
    static const std::vector<CString> none;
    switch (kind) {
    case 1: return m_ssList;
    case 2: return m_isoList;
    case 3: return m_avList;
    default: return none;
    }
}

void CDlgEBManual::addCBItem(CCntManualEB::ControlType type, CString text, int id)
{
    std::vector<CString>* list = listOf(type);
    if (!list) {
        triggerAssertion("false", QR_ASSERT_FUNCTION, kSource,
                         __LINE__);
        return;
    }
    if (int(list->size()) != id) {
        const char* condition = type == CCntManualEB::ctShutterSpeed ? "(int)m_ssList.size() == id"
                                : type == CCntManualEB::ctIso        ? "(int)m_isoList.size() == id"
                                                                     : "(int)m_avList.size() == id";
        triggerAssertion(condition, QR_ASSERT_FUNCTION, kSource,
                         __LINE__);
    }
    list->push_back(text);
}

void CDlgEBManual::clearCB(CCntManualEB::ControlType type)
{
    std::vector<CString>* list = listOf(type);
    if (!list) {
        triggerAssertion("false", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    list->clear();
}

void CDlgEBManual::controlStateChanged()
{
    createUI();
}

void CDlgEBManual::createUI()
{
    const std::shared_ptr<CCntManualEB> c = m_controller.lock();
    if (!m_model || !c)
        return;
    removePreviewButtons();
    m_model->clear();
    // Rebuilding is not an edit: nothing of it goes back to the controller.
    {
        m_building = true;
        struct Column
        {
            int kind;
            int (CCntManualEB::*current)(size_t) const;
            const std::vector<CString>* list;
        };
        const Column columns[] = {
            {1, &CCntManualEB::currentShutterSpeed, &m_ssList},
            {2, &CCntManualEB::currentIso, &m_isoList},
            {3, &CCntManualEB::currentAv, &m_avList},
        };
        const int shots = c->numShots();
        m_model->setColumnCount(kColumns);
        for (int i = 0; i < shots; ++i) {
            const CCntManualEB::EVInfo ev = c->currentEv(size_t(i));
            auto* evItem = new QStandardItem(qtText(ev.text));
            evItem->setEditable(false);
            evItem->setTextAlignment(kAlignment);
            evItem->setData(ev.duplicate, ebrDuplicate);
            m_model->setItem(i, 0, evItem);
            for (const Column& column : columns) {
                const int value = ((*c).*column.current)(size_t(i));
                if (value < 0 || size_t(value) >= column.list->size())
                    continue;
                auto* item = new QStandardItem(qtText((*column.list)[size_t(value)]));
                item->setData(column.kind, ebrKind);
                item->setData(i, ebrRow);
                item->setData(value, ebrValue);
                item->setTextAlignment(kAlignment);
                m_model->setItem(i, column.kind, item);
            }
            m_model->setItem(i, kPreviewColumn, new QStandardItem(QStringLiteral("        ")));
        }
        const char* const headers[] = {"CC_ExposureCompensation_Caption", "CC_Tv_Caption", "CC_ISO_Caption",
                                       "CC_Av_Caption", nullptr};
        for (int column = 0; column < kColumns; ++column) {
            m_model->setHeaderData(column, Qt::Horizontal, headers[column] ? tr(headers[column]) : QString());
            m_model->setHeaderData(column, Qt::Horizontal, int(kAlignment), Qt::TextAlignmentRole);
        }
        m_building = false;
    }
    createPreviewButtons();
    if (!qobject_cast<ZqrHeaderView*>(m_ui->exposureStepsTable->horizontalHeader()))
        createCustomHeaders();
    QTableView* table = m_ui->exposureStepsTable;
    table->resizeColumnsToContents();
    int width = 0;
    for (int column = 0; column < m_model->columnCount(); ++column)
        width += table->columnWidth(column) + 2;
    setMinimumWidth(std::max(128, width));
    // Every shot's row in view, and the column buttons over their columns' new widths.
    int height = table->horizontalHeader()->sizeHint().height() + 2 * table->frameWidth();
    for (int row = 0; row < m_model->rowCount(); ++row)
        height += table->rowHeight(row);
    table->setMinimumHeight(height);
    if (auto* header = qobject_cast<ZqrHeaderView*>(table->horizontalHeader()))
        header->updateHeaderWidgetsGeometry();
}

void CDlgEBManual::createPreviewButtons()
{
    if (m_model->columnCount() < kColumns || m_model->rowCount() < 1)
        return;
    QTableView* table = m_ui->exposureStepsTable;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QModelIndex index = m_model->index(row, kPreviewColumn);
        if (QWidget* old = table->indexWidget(index))
            m_previewMapper->removeMappings(old);
        auto* button = new QPushButton(tr("ALS_PREVIEW"));
        table->setIndexWidget(index, button);
        m_previewMapper->setMapping(button, row);
        connect(button, &QPushButton::clicked, m_previewMapper, qOverload<>(&QSignalMapper::map));
    }
}

void CDlgEBManual::removePreviewButtons()
{
    QTableView* table = m_ui->exposureStepsTable;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QModelIndex index = m_model->index(row, kPreviewColumn);
        if (QWidget* button = table->indexWidget(index)) {
            m_previewMapper->removeMappings(button);
            table->setIndexWidget(index, nullptr);
        }
    }
}

void CDlgEBManual::createCustomHeaders()
{
    QTableView* table = m_ui->exposureStepsTable;
    auto* header = new ZqrHeaderView(table);
    table->setHorizontalHeader(header);
    header->createHeaderWidgets();
    connect(header, &ZqrHeaderView::plusButtonClicked, this, &CDlgEBManual::bumpColumnUp);
    connect(header, &ZqrHeaderView::minusButtonClicked, this, &CDlgEBManual::bumpColumnDown);
    connect(table->horizontalScrollBar(), &QScrollBar::valueChanged, header, &ZqrHeaderView::updateHeaderWidgetsGeometry);
    header->setResizeMode(QHeaderView::Stretch);
}

void CDlgEBManual::evChanged(unsigned long shot)
{
    const std::shared_ptr<CCntManualEB> c = m_controller.lock();
    if (!m_model || !c)
        return;
    if (QStandardItem* item = m_model->item(int(shot), 0))
        item->setText(qtText(c->currentEv(shot).text));
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (QStandardItem* item = m_model->item(row, 0))
            item->setData(c->currentEv(size_t(row)).duplicate, ebrDuplicate);
    }
}

void CDlgEBManual::setDisabled(bool disabled)
{
    setEnabled(!disabled);
}

void CDlgEBManual::previewButtonClicked(int row)
{
    if (const std::shared_ptr<CCntManualEB> c = m_controller.lock())
        c->takePreview(size_t(row));
}

void CDlgEBManual::modelDataChanged(const QModelIndex& topLeft)
{
    if (m_building || !topLeft.isValid() || topLeft.column() == 0)
        return;
    if (!qobject_cast<QStandardItemModel*>(m_ui->exposureStepsTable->model())) {
        triggerAssertion("model", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    const int value = topLeft.data(ebrValue).toInt();
    const std::shared_ptr<CCntManualEB> c = m_controller.lock();
    if (value < 0 || !c)
        return;
    const size_t row = size_t(topLeft.row());
    switch (topLeft.column()) {
    case 1: c->setShutterSpeed(row, value); break;
    case 2: c->setIso(row, value); break;
    case 3: c->setAperture(row, value); break;
    case 4: break;
    default:
        triggerAssertion("false", QR_ASSERT_FUNCTION, kSource, __LINE__);
        break;
    }
}

void CDlgEBManual::changesAccepted()
{
    if (const std::shared_ptr<CCntManualEB> c = m_controller.lock())
        c->accept();
}

void CDlgEBManual::changesRejected()
{
    if (const std::shared_ptr<CCntManualEB> c = m_controller.lock())
        c->reject();
}

void CDlgEBManual::bumpColumnUp(int column)
{
    shiftColumnValues(column, 1);
}

void CDlgEBManual::bumpColumnDown(int column)
{
    shiftColumnValues(column, -1);
}

void CDlgEBManual::shiftColumnValues(int column, int delta)
{
    const std::shared_ptr<CCntManualEB> c = m_controller.lock();
    if (!c)
        return;
    switch (column) {
    case 1: c->shiftShutterSpeed(delta); break;
    case 2: c->shiftISO(delta); break;
    case 3: c->shiftAv(delta); break;
    default: break;
    }
}

void CDlgEBManual::showEvent(QShowEvent* event)
{
    if (const std::shared_ptr<CCntManualEB> c = m_controller.lock()) {
        c->updateUI();
        createUI();
    }
    const QByteArray geometry =
        zqwidgets::toQByteArray(CSettings(false).value(kGeometryKey, ZQVariant(CByteArray())).toByteArray());
    if (geometry.isEmpty() || !restoreGeometry(geometry)) {
        // Centred over the main window, wherever that window stands on the screen.
        if (QMainWindow* window = parentMainWindow(this)) {
            const QRect frame = window->frameGeometry();
            move(frame.center() - QPoint(width() / 2, height() / 2));
        }
    }
    CDialog::showEvent(event);
}

void CDlgEBManual::closeEvent(QCloseEvent* event)
{
    if (isVisible())
        CSettings(false).setValue(kGeometryKey, ZQVariant(zqwidgets::toCByteArray(saveGeometry())));
    CDialog::closeEvent(event);
}

void CDlgEBManual::changeEvent(QEvent* event)
{
    CDialog::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    // The title, the headers and the preview buttons carry translated texts.
    m_ui->retranslateUi(this);
    createUI();
}
