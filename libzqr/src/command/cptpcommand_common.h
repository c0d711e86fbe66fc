#pragma once
// Queue commands that work on any PTP device: opening and closing the device and its
// session, single transactions (generic, DeviceInfo, property read and write) and a pause.

#include <cstdint>
#include <memory>

#include "core/cbytearray.h"
#include "core/zqvariant.h"
#include "cptpdatasets.h"
#include "cptpqueuerunner.h"

class CPtpTransaction;
class CPtpTransport;
class CPtpTransportDevice;

// A command whose work is one transport operation (open, close, session) that ends with
// a device report. A refusal by the transport ends the step with an error, and a report
// that never comes ends it with a time-out.
class CPtpCommonReportCommand : public CPtpQueueCommand
{
public:
    using CPtpQueueCommand::CPtpQueueCommand;
    void timedOut(bool rollback) override;

protected:
    using TransportCall = bool (CPtpTransport::*)(const std::shared_ptr<CPtpTransportDevice>&);
    // Starts the transport operation and waits for `report`; 0, or ZQ_ERR_FAILED when the
    // transport is missing or refuses without reporting.
    int awaitReport(bool rollback, CSignal<int>& report, TransportCall call);
    // Ends a step that has nothing to do.
    int finishAtOnce(bool rollback);

private:
    void onExecReport(int code);
    void onRollbackReport(int code);
    CSlot m_slotExec;
    CSlot m_slotRollback;
};

class CPtpCommonOpenDevice : public CPtpCommonReportCommand
{
public:
    using CPtpCommonReportCommand::CPtpCommonReportCommand;
    int exec() override;
    int rollback() override;
    CString description() const override;
};

class CPtpCommonCloseDevice : public CPtpCommonReportCommand
{
public:
    using CPtpCommonReportCommand::CPtpCommonReportCommand;
    int exec() override;
    int rollback() override;
    CString description() const override;
};

class CPtpCommonOpenSession : public CPtpCommonReportCommand
{
public:
    using CPtpCommonReportCommand::CPtpCommonReportCommand;
    int exec() override;
    int rollback() override;
    CString description() const override;
};

class CPtpCommonCloseSession : public CPtpCommonReportCommand
{
public:
    using CPtpCommonReportCommand::CPtpCommonReportCommand;
    int exec() override;
    int rollback() override;
    CString description() const override;
};

// A command that sends one PTP transaction and ends on its answer.
class CPtpAbstractPtpTransaction : public CPtpQueueCommand
{
public:
    using CPtpQueueCommand::CPtpQueueCommand;
    int exec() override;
    int rollback() override;
    virtual void transactionComplete(std::shared_ptr<CPtpTransaction> transaction);

    void setTransactionParam(uint16_t code, int numParams, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0,
                             uint32_t p4 = 0, uint32_t p5 = 0);
    void setTransactionData(const CByteArray& data) { m_outData = data; }
    void setTransactionObjectInfo(const ObjectInfo& info) { m_objectInfo = info; }
    void setCallbackComplete(const CCallback<std::shared_ptr<CPtpTransaction>>& callback) { m_callbackComplete = callback; }
    uint16_t transactionCode() const { return m_code; }

    virtual int checkTransactionError(std::shared_ptr<CPtpTransaction> transaction);
    int sendTransaction();

protected:
    uint16_t m_code = 0;
    int32_t m_numParams = 0;
    uint32_t m_params[5] = {0, 0, 0, 0, 0};
    CByteArray m_outData;
    ObjectInfo m_objectInfo;
    CCallback<std::shared_ptr<CPtpTransaction>> m_callbackComplete;
};

class CPtpGenericPtpTransaction : public CPtpAbstractPtpTransaction
{
public:
    using CPtpAbstractPtpTransaction::CPtpAbstractPtpTransaction;
    CString description() const override;
};

class CPtpCommonRequestDeviceInfo : public CPtpAbstractPtpTransaction
{
public:
    using CPtpAbstractPtpTransaction::CPtpAbstractPtpTransaction;
    int exec() override;
    void transactionComplete(std::shared_ptr<CPtpTransaction> transaction) override;
    CString description() const override;
};

// Reads one property's descriptor. A body that does not have the property says so
// (DevicePropNotSupported): the property is then absent and the read done, so the reads
// queued behind it go on.
class CPtpCommonReadProperty : public CPtpAbstractPtpTransaction
{
public:
    using CPtpAbstractPtpTransaction::CPtpAbstractPtpTransaction;
    int exec() override;
    int checkTransactionError(std::shared_ptr<CPtpTransaction> transaction) override;
    CString description() const override;
    void setPropertyId(uint16_t id) { m_propertyId = id; }

private:
    uint16_t m_propertyId = 0;
};

class CPtpCommonSetProperty : public CPtpAbstractPtpTransaction
{
public:
    using CPtpAbstractPtpTransaction::CPtpAbstractPtpTransaction;
    int exec() override;
    int rollback() override;
    void transactionComplete(std::shared_ptr<CPtpTransaction> transaction) override;
    virtual int setProperty(bool rollback);
    CString description() const override;

    void setPropertyId(uint16_t id) { m_propertyId = id; }
    void setData(const ZQVariant& data) { m_data = data; }

    // The data-out bytes of a SetDevicePropValue for a value of the given type: integers
    // little-endian in the type's width, strings as a PTP string, arrays empty.
    static CByteArray encodeValue(DevicePropDesc::DevicePropDataType type, const ZQVariant& value);

protected:
    uint16_t m_propertyId = 0;
    ZQVariant m_data;
    ZQVariant m_oldValue;
    bool m_forward = false;
};

class CPtpCommonPause : public CPtpQueueCommand
{
public:
    CPtpCommonPause() : CPtpQueueCommand(std::shared_ptr<CPtp>()) {}
    int exec() override;
    int rollback() override;
    void onUpdate(float ms) override;
    float msUntilDue() const override;
    CString description() const override;
    void setWaitTime(float ms) { m_waitTime = ms; }

private:
    float m_waitTime = 100.0f;
    float m_elapsed = 0.0f;
    bool m_forward = true;
};
