#pragma once
// Queue commands of the Canon EOS vendor extension: remote mode, extended event
// information, property writes, live-view frames and storage information.

#include <cstdint>
#include <memory>

#include "callback/callback.h"
#include "command/cptpcommand_common.h"
#include "core/cbytearray.h"

// Switches the camera's remote (PC-connection) mode on or off.
class CPtpCommandCanonSetConnectionMode : public CPtpAbstractPtpTransaction
{
public:
    using CPtpAbstractPtpTransaction::CPtpAbstractPtpTransaction;
    int exec() override;
    int rollback() override;
    void transactionComplete(std::shared_ptr<CPtpTransaction> transaction) override;
    CString description() const override;

    void setConnectionMode(bool connect) { m_bConnect = connect; }

    // The remote-mode number a camera model expects when it connects.
    static uint32_t connectModeForModel(int32_t cameraModel);

private:
    bool m_bConnect = true;
    bool m_forward = false;
};

// Asks the camera for the extended form of its event records.
class CPtpCommandCanonSetExtendedEventInfo : public CPtpAbstractPtpTransaction
{
public:
    using CPtpAbstractPtpTransaction::CPtpAbstractPtpTransaction;
    int exec() override;
    int rollback() override;
    void transactionComplete(std::shared_ptr<CPtpTransaction> transaction) override;
    CString description() const override;

    void setExtendedEventInfo(bool extended) { m_extendedEventInfo = extended; }

private:
    bool m_extendedEventInfo = true;
    bool m_forward = false;
};

// Writes one property with the vendor's SetPropValue block, checked against the descriptor.
class CPtpCommandCanonSetProperty : public CPtpCommonSetProperty
{
public:
    using CPtpCommonSetProperty::CPtpCommonSetProperty;
    int setProperty(bool rollback) override;

    // The block that writes an image-quality value; empty unless the device is a Canon device.
    CByteArray imageQualityData(const ZQVariant& value) const;
};

// Fetches one live-view frame; the bytes go to the callback whatever the camera answered.
class CPtpCommandCanonGetLiveViewImage : public CPtpAbstractPtpTransaction
{
public:
    using CPtpAbstractPtpTransaction::CPtpAbstractPtpTransaction;
    int exec() override;
    void transactionComplete(std::shared_ptr<CPtpTransaction> transaction) override;
    CString description() const override;
    // Frames follow the camera's rate and the live view's own pace, not a chain: the next
    // frame waits for the clock, so other work gets the device between frames.
    bool handsOnAtOnce() const override { return false; }

    void setCallback(const CCallback<const CByteArray&>& callback) { m_imageCallback = callback; }

private:
    CCallback<const CByteArray&> m_imageCallback;
};

// Asks for the StorageInfo of one storage with the vendor operation.
class CPtpCommandCanonGetStorageInfo : public CPtpAbstractPtpTransaction
{
public:
    using CPtpAbstractPtpTransaction::CPtpAbstractPtpTransaction;
    int exec() override;
    int rollback() override;
    CString description() const override;

    void setStorageId(uint32_t id) { m_storageId = id; }

private:
    // Stands for an id that was never set.
    uint32_t m_storageId = 0x0BADF00D;
};
