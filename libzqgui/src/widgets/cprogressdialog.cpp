#include "widgets/cprogressdialog.h"

#include "2d/cdraw2d.h"
#include "common/cguiclassfabric.h"
#include "common/cguicreator.h"
#include "widgets/cbutton.h"
#include "widgets/clabel.h"
#include "widgets/cprogressbar.h"

#include <tinyxml.h>

CProgressDialog::CProgressDialog() = default;
CProgressDialog::~CProgressDialog() = default;

void CProgressDialog::registerInFabric()
{
    CGuiClassFabric::instance()->registerNewWidgetClass("CProgressDialog", [] {
        auto widget = std::make_shared<CProgressDialog>();
        widget->init();
        return std::shared_ptr<CWidget>(widget);
    });
}

bool CProgressDialog::readsXmlElement(const CString& name) const
{
    return name == CString("background");
}

void CProgressDialog::parseXmlParameters(TiXmlNode* node)
{
    if (!node)
        return;
    for (TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
        if (!child->ToElement() || CString(child->Value()) != CString("background"))
            continue;
        for (const TiXmlElement* color = child->FirstChildElement("color"); color;
             color = color->NextSiblingElement("color"))
            m_background = CGuiCreator::parseColorElem(color);
    }
    CWidget::parseXmlParameters(node);

    // Searched in the whole tree below the dialog: the children may sit in containers.
    if (const auto button = std::dynamic_pointer_cast<CButton>(widgetByName("CancelBtn"))) {
        // The slot is the dialog's own, so the connection never outlives `this`.
        m_cancelSlot = button->signal_clicked().connect([this] { m_signalCancelClicked.invoke(); });
        m_cancel = button;
    }
    m_label = std::dynamic_pointer_cast<CLabel>(widgetByName("lblNum"));
    m_progress = std::dynamic_pointer_cast<CProgressBar>(widgetByName("Progress"));
}

void CProgressDialog::setRange(float minimum, float maximum)
{
    if (const std::shared_ptr<CProgressBar> bar = m_progress.lock())
        bar->setMinMaxValues(minimum, maximum);
}

void CProgressDialog::setProgressValue(float value)
{
    if (const std::shared_ptr<CProgressBar> bar = m_progress.lock())
        bar->setValue(value);
}

void CProgressDialog::setLabelText(const CString& text)
{
    if (const std::shared_ptr<CLabel> label = m_label.lock()) {
        label->text(stNormal).setText(text);
        // A caption of the same size ("frame 2 of 5" after "frame 1 of 5") changes no
        // layout, which would have asked for the redraw.
        label->needRedraw();
    }
}

void CProgressDialog::setButtonText(const CString& text)
{
    if (const std::shared_ptr<CButton> button = m_cancel.lock())
        button->setText(stNormal, text);
}

void CProgressDialog::setEnableButton(bool enable)
{
    if (const std::shared_ptr<CButton> button = m_cancel.lock())
        button->setEnabled(enable);
}

void CProgressDialog::onDraw(CPaintEvent* event)
{
    if (!event)
        return;
    // The dialog's own colour replaces the base widget's background and frame.
    CDraw2D::fillRect(event->gc(), CPointx<float>(0.0f, 0.0f), CPointx<float>(float(width()), float(height())),
                      m_background, nullptr);
}
