#pragma once
// CProgressDialog: the panel that shows the progress of a long task: a progress bar, a text
// label and a cancel button over a background colour. Its GUI description supplies the three
// as child widgets named "Progress", "lblNum" and "CancelBtn"; the dialog finds them by name,
// holds them weakly and offers setters for them. Cancelling is reported through
// signal_cancelClicked(); what cancelling means, and showing or hiding the dialog, is its
// owner's business.

#include "widgets/cwidget.h"

class CButton;
class CLabel;
class CProgressBar;

class CProgressDialog : public CWidget
{
public:
    CProgressDialog();
    ~CProgressDialog() override;

    // Registers the type name "CProgressDialog" in the widget class registry.
    static void registerInFabric();

    void parseXmlParameters(TiXmlNode* node) override;

    // Each setter does nothing while its child is missing.
    void setRange(float minimum, float maximum);
    void setProgressValue(float value);
    // The label's normal-state caption only.
    void setLabelText(const CString& text);
    // The button's caption in all its states.
    void setButtonText(const CString& text);
    void setEnableButton(bool enable);
    CSignal<>& signal_cancelClicked() { return m_signalCancelClicked; }

    CColorf dialogBackgroundColor() const { return m_background; }
    std::shared_ptr<CProgressBar> progressBar() const { return m_progress.lock(); }
    std::shared_ptr<CLabel> label() const { return m_label.lock(); }
    std::shared_ptr<CButton> cancelButton() const { return m_cancel.lock(); }

protected:
    bool readsXmlElement(const CString& name) const override;
    void onDraw(CPaintEvent* event) override;

private:
    CColorf m_background;
    std::weak_ptr<CProgressBar> m_progress;
    std::weak_ptr<CLabel> m_label;
    std::weak_ptr<CButton> m_cancel;
    CSlot m_cancelSlot;
    CSignal<> m_signalCancelClicked;
};
