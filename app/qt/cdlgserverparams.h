#pragma once
// The dialog that edits one entry of the server list: its name, address, port, type and,
// for another instance of the program, the password that instance asks for.

#include "cdialog.h"
#include "text/cstring.h"

class QEvent;
class Ui_CDlgServerParams;

class CDlgServerParams : public CModalDialog
{
    Q_OBJECT
public:
    explicit CDlgServerParams(QWidget* parent);
    ~CDlgServerParams() override;

    void setServerName(const CString& name);
    CString serverName() const;
    void setServerAddress(const CString& address);
    CString serverAddress() const;
    void setServerPort(unsigned short port);
    unsigned short serverPort() const;
    // A value without an item leaves the selection as it is.
    void setServerType(unsigned int type);
    unsigned int serverType() const;
    // What the user typed; empty when the field was left alone.
    CString serverPassword() const;

    Ui_CDlgServerParams* form() const { return ui; }

public slots:
    void serverTypeSelected(int index);
    void validateInput();

protected:
    void changeEvent(QEvent* event) override;

private:
    void translateTypes();

    Ui_CDlgServerParams* ui;
};
