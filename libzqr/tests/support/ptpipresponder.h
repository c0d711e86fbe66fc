#pragma once
// A PTP/IP camera of our own for tests: listens on 127.0.0.1 on a free port, answers the
// generic PTP operations from a small in-memory storage, sends ObjectAdded and
// CaptureComplete on the event channel, and can be told to misbehave in the ways a real
// camera or network does. As a Nikon body it names itself so, answers the vendor's event
// list and device-ready operations, and reports a capture's object and its CaptureComplete
// in that list instead; it captures into its own buffer as the real bodies do (the object
// 0xFFFF0001, outside every storage, gone from the buffer once it has been read whole).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

class PtpIpResponder
{
public:
    static constexpr uint32_t kStorageId = 0x00010001;
    // A Nikon body's first object in its capture buffer (outside every storage).
    static constexpr uint32_t kSdramHandle = 0xFFFF0001;
    // A Nikon body's compression settings (0x5004) that shoot RAW: RAW alone, and RAW with
    // a fine JPEG, as the D850 numbers them.
    static constexpr uint32_t kNikonCompressionRaw = 7;
    static constexpr uint32_t kNikonCompressionRawJpegFine = 12;
    // A Canon EOS body's card (the SD slot of a 60D), and its first shot held in its memory
    // for the computer.
    static constexpr uint32_t kCanonStorageId = 0x00020001;
    static constexpr uint32_t kCanonRamHandle = 0x00910001;

    // How the answers are written, and the faults the camera shows. A fault with an
    // operation code applies to that operation only (0: to every operation).
    enum class Wire { PacketPerSend, Split, Coalesced };
    // Generic: "PTP-IP Test Camera", events on the event channel. Nikon: a D850 that shoots
    // to its card with 0x9207 as with InitiateCapture, into its buffer with
    // InitiateCaptureRecInSdram (0x90C0), lists its storages with 0x9209 too, and whose
    // events are read with CheckEvent (0x90C7), its readiness with DeviceReady (0x90C8),
    // which it answers busy once after each capture, while it writes the shot. A shot is
    // the files its compression (0x5004) names: a JPEG, a NEF (format 0x3000), or both.
    // It lists only operations, events and properties that the real D750 and D5300 list,
    // with their access, refuses every property it does not list (DevicePropNotSupported)
    // and a write to one the real bodies report read only (Access Denied).
    // Canon: an EOS 60D over PTP/IP that lists only what the real body lists; it is driven by
    // remote mode (0x9114) and event mode (0x9115), tells its properties and objects in its
    // polled event list (GetEvent, 0x9116: property values 0xC189 and descriptions 0xC18A,
    // ObjectAddedEx 0xC181, RequestObjectTransfer 0xC186; the first list after event mode
    // is switched on holds the recorded 60D's records, support/canoneos60d.h, with its
    // status record 0xC1A4; the owner, artist and serial number come when asked with
    // RequestDevicePropValue, 0x9127), sets them with
    // SetDevicePropValueEx (0x9110; a value it does not offer is answered Device Busy, as
    // the 60D answers it), shoots with RemoteRelease (0x910F) or the release
    // button (0x9128/0x9129), keeps a shot for the computer in its memory until
    // TransferComplete (0x9117) (to the card as well with the destination 6), and shows
    // its viewfinder (0x9153) once the output device
    // (0xD1B0) includes the computer.
    enum class Personality { Generic, Nikon, Canon };
    enum class Fault {
        None,
        InitFailCommand,  // Init Fail on the command channel
        InitFailEvent,    // Init Fail on the event channel
        SilentInit,       // no answer to the Init Command Request
        SilentEventInit,  // no answer to the Init Event Request
        InitShortLength,  // the Init Command Ack's length field says 6, less than its header
        InitHugeLength,   // the Init Command Ack's length field says 4 GiB; nothing follows
        InitUnknownType,  // a packet of an unknown type in place of the Init Command Ack
        CloseAtInit,      // the connection closed on the Init Command Request
        CloseAtEventInit, // both channels closed on the Init Event Request
        GarbageAtEventInit, // another packet in place of the Init Event Ack (setEventInitAnswer)
        Silence,          // no answer to the operation
        DropInData,       // connection closed halfway through the data phase
        WrongTransactionId,
        ShortLength,      // a packet whose length field is 4
        HugeStartData,    // Start Data announcing 4 GiB, then the real bytes
        LateAnswer,       // the answer is held until the next request arrives, then sent first
        Busy,             // Device Busy instead of the answer
        ShortData,        // the data phase one byte short, answered OK
    };

    struct Object
    {
        uint32_t handle = 0;
        std::string name;
        std::vector<uint8_t> data;
        uint16_t format = 0x3801; // EXIF/JPEG
        uint32_t storage = kStorageId;
    };

    // One request as the camera saw it.
    struct Request
    {
        uint16_t code = 0;
        uint32_t transactionId = 0;
        std::vector<uint32_t> params;
        // When it arrived: a trace puts it in order with the rail's commands and the shots.
        std::chrono::steady_clock::time_point at {};
    };

    PtpIpResponder();
    ~PtpIpResponder();
    PtpIpResponder(const PtpIpResponder&) = delete;
    PtpIpResponder& operator=(const PtpIpResponder&) = delete;

    // Binds 127.0.0.1 on a free port and starts serving; false when that fails.
    bool start();
    // Binds the given IPv4 address and port (0: a free one) instead.
    bool start(const char* address, uint16_t port);
    void stop();
    uint16_t port() const { return m_port; }
    // A Canon Wi-Fi body also describes itself (its name, serial number and remote-control
    // service, open to any computer) over HTTP at /upnp/CameraDevDesc.xml on port 49152 of
    // its address, which the program reads before it connects. Call after start(); false
    // when that port is taken.
    bool serveCanonDescription();

    void setWire(Wire wire) { m_wire = wire; }
    void setFault(Fault fault, uint16_t operation = 0);
    // Busy and ShortData apply only to requests whose first parameters are these (for
    // example a handle and an offset); empty: to every request of the operation.
    void setFaultParams(const std::vector<uint32_t>& params);
    void setDataPacketSize(size_t bytes) { m_dataPacketSize = bytes; }
    // The bytes GarbageAtEventInit sends on the event channel instead of the Init Event Ack;
    // unless told, an ObjectAdded event, well formed but not the answer.
    void setEventInitAnswer(const std::vector<uint8_t>& bytes);
    // Set before start().
    void setPersonality(Personality personality)
    {
        m_personality = personality;
        m_cardStorage = personality == Personality::Canon ? kCanonStorageId : kStorageId;
        if (personality == Personality::Nikon) {
            addNikonSettings();
        }
        if (personality == Personality::Canon) {
            m_captureStorage = kCanonStorageId;
            addCanonProperties();
        }
    }
    // A Canon body's viewfinder data around a JPEG picture, record by record as a real EOS
    // body sends it: the picture (type 1), the zoom, the zoom rectangle's place and size and
    // the other live-view records, the picture's histogram (type 3), and the 8-byte end
    // record.
    static std::vector<uint8_t> canonViewfinderData(const std::vector<uint8_t>& jpeg);
    // A Canon body's property value (0 for a code it has not).
    uint32_t canonPropertyValue(uint16_t code) const;
    // How many DeviceReady requests a Nikon body answers busy after each capture (1 unless
    // told; 0 for a body that is ready at once, as a benchmark of the transfer wants).
    void setBusyAfterCapture(int requests) { m_busyRequestsPerCapture = requests; }
    // The bytes of the n-th capture (from 0); 200,000 bytes of a fixed pattern unless given.
    void setCaptureImage(std::function<std::vector<uint8_t>(uint32_t shot)> make);
    // Every capture shares these bytes: a benchmark's camera copies nothing per shot.
    void setCaptureImage(std::shared_ptr<const std::vector<uint8_t>> image);
    // Whether captured() keeps each capture's bytes (on unless told; a benchmark of large
    // images keeps only the count).
    void setKeepCapturedBytes(bool keep) { m_keepCapturedBytes = keep; }
    // A Nikon body's live view: StartLiveView (0x9201) and EndLiveView (0x9202) switch it,
    // the status property 0xD1A2 reports it, and GetLiveViewImage (0x9203) answers with
    // the object this makes of the n-th frame (from 0), header included. Without a maker,
    // or with live view off, the frame request is refused as "not in live view".
    void setLiveViewFrame(std::function<std::vector<uint8_t>(uint32_t frame)> make);
    bool liveViewOn() const { return m_liveView.load(); }
    // A ceiling on the live-view frame rate, as a body's sensor delivers a new frame only so
    // often: a frame asked for sooner than 1/framesPerSecond after the one before is answered
    // when it is due. 0 (the default): as fast as the frames are asked for.
    void setLiveViewFrameRate(double framesPerSecond);
    // A Nikon body also answers AfDrive (0x90C1) and ChangeAfArea (0x9205, x and y as its
    // parameters, as requests() shows them).
    // A Nikon body's lens: where MfDrive (0x9204) has moved it, in drive units, towards
    // infinity positive (it moves only in live view).
    int64_t lensPosition() const { return m_lensPosition.load(); }
    size_t liveViewFramesSent() const { return m_liveViewFrames.load(); }
    // When the camera finished writing the n-th frame's data phase (its last byte handed to
    // the socket; on a Coalesced wire, as it goes out with the response); nullopt for a frame
    // not sent yet. A frame is noted before its response goes out.
    std::optional<std::chrono::steady_clock::time_point> liveViewFrameSentAt(size_t frame) const;
    // Runs on the camera's serving thread after it has answered each frame request, and
    // holds it there until it returns: what a client that has the frame sees the camera
    // has noted by then.
    void setAfterFrameAnswer(std::function<void()> hold);

    // The storage a capture's object is reported in (the card unless told otherwise, for
    // example a vendor's RAM storage id).
    void setCaptureStorage(uint32_t storage) { m_captureStorage = storage; }

    uint32_t addObject(const std::string& name, const std::vector<uint8_t>& data);
    // A folder (an association, format 0x3001) on the card.
    uint32_t addFolder(const std::string& name);
    // The object's thumbnail, answered to GetThumb (0x100A); without one GetThumb answers
    // "no thumbnail present".
    void setThumbnail(uint32_t handle, const std::vector<uint8_t>& jpeg);
    // Adds an object as if the camera had taken it and announces it on the event channel.
    uint32_t addObjectWithEvent(const std::string& name, const std::vector<uint8_t>& data);
    std::vector<Object> objects() const;
    // Every object a capture made, in order, including those deleted since.
    std::vector<Object> captured() const;
    // When each captured object from the `first`-th on was made, in the order of captured().
    std::vector<std::chrono::steady_clock::time_point> capturedAtSince(size_t first) const;
    // Handles of the objects deleted with DeleteObject, in order.
    std::vector<uint32_t> deleted() const;
    // How many shots a Nikon body's capture buffer holds: a shot leaves it once it has been
    // read whole (GetObject, or GetPartialObject up to its last byte) or deleted with
    // DeleteImagesInSdram (0x90C3).
    size_t shotsInBuffer() const;
    // Queues `count` events of `code` for the event channel; eventsWritten() counts what
    // went out.
    void queueEvents(uint16_t code, size_t count);
    size_t eventsWritten() const { return m_eventsWritten.load(); }

    std::vector<Request> requests() const;
    // The requests from the `first`-th on (a long session's observer copies only the new ones).
    std::vector<Request> requestsSince(size_t first) const;
    size_t connectionsAccepted() const { return m_accepted.load(); }
    // Connections accepted, requests received and bytes moved either way so far: a count that
    // grows while a client makes headway (a long transfer too), for waits bounded by the
    // client's progress.
    size_t activity() const;
    // Connections the camera holds open (either channel), until it has seen their close.
    size_t connectionsOpen() const { return m_open.load(); }
    bool sessionOpen() const { return m_sessionOpen.load(); }
    // The camera forgets its session, as a body that drops it does: every request but
    // DeviceInfo and OpenSession is answered "Session Not Open" until one is opened again,
    // and what the session had set up (live view, a Canon body's event mode) has ended.
    void dropSession();
    // The camera drops its session when the operation is next asked for (that request is
    // answered "Session Not Open"); `forGood`: it opens none again after that.
    void dropSessionOn(uint16_t operation, bool forGood = false);
    // A Canon body that tells no event before the computer has turned its event mode on
    // (SetEventMode 1) in the present session, as a real EOS body does. Off unless told,
    // for tests that ask the camera's events straight away.
    void setEventsOnlyInEventMode(bool on) { m_eventsOnlyInEventMode = on; }
    uint16_t whiteBalance() const { return m_whiteBalance.load(); }
    // A Nikon body's exposure settings (program mode, shutter speed, aperture, ISO,
    // exposure compensation, flash mode, focal length, live-view exposure simulation), each
    // a list of values it offers. The value the camera holds now; 0 for a code it has not.
    // Set before start(); without it a Nikon body refuses those codes as properties it does
    // not have (every real body has them).
    void addExposureSettings();
    // A Nikon body's live-view zoom (0xD1A3) with the D850's three steps, 0, 2 and 4; the
    // step set last is propertyValue(0xD1A3). Set before start().
    void addLiveViewZoom();
    uint32_t propertyValue(uint16_t code) const;
    // Replaces the values a listed setting offers and the one it holds (a body of another
    // model, or a vendor's own encoding such as Nikon's shutter speeds, numerator << 16 |
    // denominator); nothing for a code the camera does not list.
    void setSettingValues(uint16_t code, const std::vector<uint32_t>& values, uint32_t current);
    // The camera refuses to set `code` to `value` (Invalid Property Value), as a body does
    // for a value its present mode does not allow.
    void refuseValue(uint16_t code, uint32_t value);
    std::vector<uint8_t> initiatorGuid() const;
    std::string initiatorName() const;

private:
    struct Connection;
    // An object as the camera holds it: its bytes are shared, never copied, between the
    // storage, the capture list and a request being answered, so a large object read in
    // parts costs each part once and a deleted object leaves nothing behind.
    struct Stored
    {
        uint32_t handle = 0;
        std::string name;
        std::shared_ptr<const std::vector<uint8_t>> data;
        uint16_t format = 0x3801;
        uint32_t storage = kStorageId;
        std::shared_ptr<const std::vector<uint8_t>> thumbnail;
        Object copy() const;
        std::span<const uint8_t> bytes() const
        {
            return data ? std::span<const uint8_t>(*data) : std::span<const uint8_t>();
        }
    };
    uint32_t addStored(const std::string& name, std::shared_ptr<const std::vector<uint8_t>> data);
    // Makes the next capture's objects (a Nikon body's NEF first when it shoots RAW): on the
    // card, or in a Nikon body's buffer; their handles.
    std::vector<uint32_t> capture(bool intoBuffer);
    // Drops an object of the capture buffer that has been read whole.
    void releaseFromBuffer(uint32_t handle);
    void run();
    void acceptOne();
    void serve(Connection& c);
    void handleCommandPacket(Connection& c, const struct WftPacket& p);
    void handleOperation(Connection& c);
    // Answers the request on the connection: the faults and the session first, then the
    // handler the personality's table gives its code (Operation Not Supported without one).
    void answerOperation(Connection& c);
    struct Operation;
    using OperationHandler = void (PtpIpResponder::*)(const Operation& op);
    static OperationHandler operationHandler(Personality personality, uint16_t code);
    void respond(const Operation& op, uint16_t rc);
    void respond(const Operation& op, const std::vector<uint8_t>& data);
    void respondSpan(const Operation& op, std::span<const uint8_t> data, const std::vector<uint32_t>& params = {});
    // The object the first parameter names; without one the request is answered Invalid
    // Object Handle.
    std::optional<Stored> namedObject(const Operation& op);
    // The operations' handlers: the generic ones, then each vendor's.
    void answerOk(const Operation& op);
    void answerDeviceInfo(const Operation& op);
    void answerOpenSession(const Operation& op);
    void answerCloseSession(const Operation& op);
    void answerStorageIds(const Operation& op);
    void answerStorageInfo(const Operation& op);
    void answerObjectHandles(const Operation& op);
    void answerObjectInfo(const Operation& op);
    void answerObject(const Operation& op);
    void answerPartialObject(const Operation& op);
    void answerDeleteObject(const Operation& op);
    void answerThumb(const Operation& op);
    void answerCapture(const Operation& op);
    void answerGetProperty(const Operation& op);
    void answerSetProperty(const Operation& op);
    void answerNikonDeleteBuffered(const Operation& op);
    void answerNikonEvents(const Operation& op);
    void answerNikonDeviceReady(const Operation& op);
    void answerNikonLiveViewSwitch(const Operation& op);
    void answerNikonLiveViewFrame(const Operation& op);
    void answerNikonMfDrive(const Operation& op);
    void answerCanonPtpProperty(const Operation& op);
    void answerCanonDeviceInfoEx(const Operation& op);
    void answerCanonEventMode(const Operation& op);
    void answerCanonEvents(const Operation& op);
    void answerCanonRequestProperty(const Operation& op);
    void answerCanonSetProperty(const Operation& op);
    void answerCanonRelease(const Operation& op);
    void answerCanonPartialObject(const Operation& op);
    void answerCanonDropObject(const Operation& op);
    void answerCanonViewfinder(const Operation& op);
    void answerCanonDriveLens(const Operation& op);
    void answerCanonInLiveView(const Operation& op);
    // The next live-view frame, or `notInLiveView` out of live view (or without frames).
    void answerLiveViewFrame(Connection& c, uint16_t code, uint32_t tid, uint16_t notInLiveView);
    // `dataWritten` runs once the data phase has been handed to the socket and before the
    // response goes out, so what it notes is there for a client that already has the answer.
    void answer(Connection& c, uint16_t code, uint32_t tid, const std::vector<uint8_t>* data, uint16_t rc,
                const std::vector<uint32_t>& params = {}, const std::function<void()>& dataWritten = {});
    void answerSpan(Connection& c, uint16_t code, uint32_t tid, const std::span<const uint8_t>* data, uint16_t rc,
                    const std::vector<uint32_t>& params = {}, const std::function<void()>& dataWritten = {});
    void writeAll(int fd, const std::vector<uint8_t>& bytes);
    // Sends one packet as the wire mode says; in Coalesced mode it joins `pending`, which
    // goes out in one send when the answer is complete.
    void writePacket(int fd, const std::vector<uint8_t>& packet, std::vector<uint8_t>& pending);
    void closeConnection(Connection& c);
    void flushEvents();
    bool faultFor(Fault fault, uint16_t operation) const;
    bool faultForRequest(Fault fault, const struct WftPacket& request) const;

    std::vector<uint8_t> deviceInfo() const;
    // The Canon body's properties, as its event list tells them: the bytes after the code of
    // each value record (the first holds the value; the custom functions take one record a
    // group; none for a property only described), its access flags as the body gives them
    // (bit 2: it may be set; 0: listed, never described), the values it offers, each as its
    // bytes, and the value it tells only when asked.
    struct CanonProperty
    {
        std::vector<std::vector<uint8_t>> values;
        uint32_t access = 1;
        std::vector<std::vector<uint8_t>> offered;
        std::vector<uint8_t> asked;
    };
    std::map<uint16_t, CanonProperty> m_canon; // under m_mutex
    // The properties in the body's own order: its DeviceInfoEx and its first event list.
    std::vector<uint16_t> m_canonOrder; // under m_mutex
    // The records waiting for the next GetEvent, and the shots held for the computer.
    std::vector<uint8_t> m_canonRecords; // under m_mutex
    void addCanonProperties();
    // Queues the value records and/or the description record of a property; under m_mutex.
    // Asked, a property only described tells the value it keeps for a request.
    void queueCanonProperty(uint16_t code, bool value, bool described, bool asked = false);
    // A Canon shot: to the card, into its memory for the computer, or both, as the capture
    // destination (0xD11C) says; each is told in the event list.
    void canonCapture();
    std::vector<uint8_t> canonDeviceInfo() const;
    std::vector<uint8_t> canonDeviceInfoEx() const;
    // A session's end takes a Canon body out of live view and drops what its event list held.
    void canonSessionEnded();
    std::vector<uint8_t> storageInfo() const;
    std::vector<uint8_t> objectInfo(const Stored& o) const;
    std::vector<uint8_t> propDesc(uint16_t code, bool& known) const;
    struct Setting
    {
        uint16_t dataType = 0x0004;
        std::vector<uint32_t> values;
        uint32_t current = 0;
        std::vector<uint32_t> refused;
        // A read-only setting refuses every write (Access Denied). The form: an enumeration
        // of the values, a range from the first value to the last in steps of 1, or none
        // (a value alone).
        bool writable = true;
        enum Form : uint8_t { None = 0, Range = 1, Enumeration = 2 } form = Enumeration;
        // A string setting (data type 0xFFFF): its texts, the values being their indices.
        std::vector<std::string> texts;
    };
    // The Nikon body's own settings that every body of it has, as the real bodies describe
    // them; set with the personality.
    void addNikonSettings();
    // The settings a Nikon body offers as lists (empty for the generic camera); under m_mutex.
    // A Nikon body lists these with the battery level and white balance.
    std::map<uint16_t, Setting> m_settings;
    // Answers Get/SetDevicePropDesc/Value for a listed setting; false for another code.
    bool answerSetting(Connection& c, uint16_t code, uint32_t tid);

    int m_listen = -1;
    uint16_t m_port = 0;
    std::string m_address;
    std::atomic<int> m_descriptionListen { -1 };
    void answerDescriptionRequest();
    std::thread m_thread;
    std::atomic<bool> m_stop { false };
    std::atomic<size_t> m_accepted { 0 };
    std::atomic<size_t> m_open { 0 };
    std::atomic<size_t> m_bytesMoved { 0 };
    std::atomic<size_t> m_eventsWritten { 0 };
    std::atomic<bool> m_sessionOpen { false };
    std::atomic<uint16_t> m_whiteBalance { 2 };
    std::atomic<Wire> m_wire { Wire::PacketPerSend };
    std::atomic<size_t> m_dataPacketSize { 64 * 1024 };
    std::atomic<uint32_t> m_captureStorage { kStorageId };
    Personality m_personality = Personality::Generic;
    uint32_t m_cardStorage = kStorageId;
    std::atomic<bool> m_keepCapturedBytes { true };
    std::atomic<bool> m_liveView { false };
    std::atomic<bool> m_eventMode { false };
    std::atomic<bool> m_eventsOnlyInEventMode { false };
    std::atomic<uint16_t> m_dropSessionOn { 0 };
    std::atomic<bool> m_dropForGood { false };
    std::atomic<bool> m_refuseSessions { false };
    std::atomic<int64_t> m_lensPosition { 0 };
    std::atomic<size_t> m_liveViewFrames { 0 };
    std::function<std::vector<uint8_t>(uint32_t)> m_makeLiveViewFrame;
    // The frame ceiling's interval (0: none), and when the next frame is due (serving thread only).
    std::atomic<int64_t> m_frameIntervalNs { 0 };
    std::chrono::steady_clock::time_point m_nextFrameDue;
    // When each frame's data phase was handed to the socket.
    std::vector<std::chrono::steady_clock::time_point> m_liveViewFrameEnds; // under m_mutex
    std::vector<std::chrono::steady_clock::time_point> m_capturedAt;        // under m_mutex
    std::function<void()> m_afterFrameAnswer; // under m_mutex

    mutable std::mutex m_mutex;
    Fault m_fault = Fault::None;
    uint16_t m_faultOperation = 0;
    std::vector<uint32_t> m_faultParams;
    std::map<uint32_t, Stored> m_objects;
    uint32_t m_nextHandle = 1;
    std::vector<Request> m_requests;
    std::deque<std::pair<uint16_t, uint32_t>> m_pendingEvents; // code, parameter
    // A Nikon body's events, waiting for the next CheckEvent.
    std::deque<std::pair<uint16_t, uint32_t>> m_vendorEvents;
    // How many DeviceReady requests a Nikon body still answers busy after a capture, and
    // how many it answers so after each capture.
    int m_busyAfterCapture = 0;
    std::atomic<int> m_busyRequestsPerCapture { 1 };
    std::function<std::vector<uint8_t>(uint32_t)> m_makeCapture;
    std::shared_ptr<const std::vector<uint8_t>> m_sharedCapture;
    std::vector<Stored> m_captured;
    uint32_t m_shots = 0; // shots taken, under m_mutex (a RAW + JPEG shot makes two objects)
    std::vector<uint32_t> m_deleted;
    std::vector<uint8_t> m_guid;
    std::vector<uint8_t> m_eventInitAnswer; // under m_mutex; empty: the default event
    std::string m_name;

    std::vector<Connection*> m_connections;
    int m_eventFd = -1;
    uint32_t m_nextConnectionNumber = 1;
};
