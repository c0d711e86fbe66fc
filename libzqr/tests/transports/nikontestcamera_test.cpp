// Our PTP/IP test camera as a Nikon body, held to what real bodies show in their recorded
// summaries (../shared/ptp-captures/nikon-*.summary.txt): it lists no operation, event or
// property that a real D750 and D5300 do not list, with the real data types; it captures
// into its buffer as they do (InitiateCaptureRecInSdram, ObjectAddedInSdram and
// CaptureComplete in its event list, the shot outside every storage and gone once read),
// and to its card with ObjectAdded and CaptureComplete; it refuses what they refuse.

#include "support/ptpiptransportfixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
// GCC 12 reports std::function members inside <regex> as maybe uninitialized; the warning
// is about the library's own code.
#pragma GCC diagnostic push
// clang has no such warning and would report the unknown name.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#include <set>

#include "cptpdatareader.h"
#include "support/ptpcaptures.h"

namespace {

constexpr uint16_t kDeviceBusy = 0x2019;

struct Listed
{
    std::set<uint16_t> operations;
    std::set<uint16_t> events;
    std::set<uint16_t> properties;
    std::set<uint16_t> captureFormats;
    std::set<uint16_t> displayFormats;
};

// The operations and events a body's summary lists (lines "  0x1001" or "  0x1001 (name)"
// under their headings).
Listed listedBySummary(const std::string& file)
{
    Listed listed;
    std::ifstream in(file);
    std::string line;
    std::set<uint16_t>* into = nullptr;
    const std::regex code("^\\s+0x([0-9a-fA-F]{4})");
    while (std::getline(in, line)) {
        if (line.find("Supported operations") != std::string::npos)
            into = &listed.operations;
        else if (line.find("Events Supported") != std::string::npos)
            into = &listed.events;
        else if (line.find("Device Properties Supported") != std::string::npos)
            into = &listed.properties;
        else if (std::smatch m; into && std::regex_search(line, m, code))
            into->insert(uint16_t(std::stoul(m[1].str(), nullptr, 16)));
        else if (!line.empty() && line[0] != ' ' && line[0] != '\t')
            into = nullptr;
    }
    return listed;
}

// The data type of each property a body's summary describes, and whether it may be set
// ("Name(0x5001):(read only) (type=0x2) ..." or "Property 0xd1a5:(readwrite) (type=0x2) ...").
struct SummaryProperty
{
    uint16_t type = 0;
    bool writable = false;
};

std::map<uint16_t, SummaryProperty> summaryProperties(const std::string& file)
{
    std::map<uint16_t, SummaryProperty> described;
    std::ifstream in(file);
    std::string line;
    const std::regex pattern("0x([0-9a-fA-F]{4})\\)?:\\((readwrite|read only)\\) \\(type=0x([0-9a-fA-F]+)\\)");
    while (std::getline(in, line))
        if (std::smatch m; std::regex_search(line, m, pattern))
            described[uint16_t(std::stoul(m[1].str(), nullptr, 16))] =
                SummaryProperty{uint16_t(std::stoul(m[3].str(), nullptr, 16)), m[2].str() == "readwrite"};
    return described;
}

// What a DeviceInfo dataset lists.
Listed listedByDeviceInfo(const CByteArray& data)
{
    Listed listed;
    CPtpDataReader r(data.getData(), data.getSize());
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    std::string text;
    std::vector<uint16_t> operations, events, properties;
    r.u16(u16);
    r.u32(u32);
    r.u16(u16);
    r.ptpString(text);
    r.u16(u16);
    r.array(operations);
    r.array(events);
    r.array(properties);
    std::vector<uint16_t> captureFormats, displayFormats;
    r.array(captureFormats);
    r.array(displayFormats);
    EXPECT_TRUE(r.ok()) << "a DeviceInfo of " << data.getSize() << " bytes";
    listed.operations.insert(operations.begin(), operations.end());
    listed.events.insert(events.begin(), events.end());
    listed.properties.insert(properties.begin(), properties.end());
    listed.captureFormats.insert(captureFormats.begin(), captureFormats.end());
    listed.displayFormats.insert(displayFormats.begin(), displayFormats.end());
    return listed;
}

// The records of a CheckEvent answer.
std::vector<std::pair<uint16_t, uint32_t>> eventList(const CByteArray& data)
{
    std::vector<std::pair<uint16_t, uint32_t>> records;
    CPtpDataReader r(data.getData(), data.getSize());
    uint16_t count = 0;
    r.u16(count);
    for (uint16_t i = 0; i < count; ++i) {
        uint16_t code = 0;
        uint32_t param = 0;
        if (!r.u16(code) || !r.u32(param))
            break;
        records.emplace_back(code, param);
    }
    EXPECT_TRUE(r.ok() && !r.has(1)) << "an event list of " << data.getSize() << " bytes";
    return records;
}

using qrtest::pattern;

class NikonTestCamera : public qrtest::PtpIpSessionFixture
{
protected:
    void prepareCamera() override
    {
        camera.setPersonality(PtpIpResponder::Personality::Nikon);
        camera.addExposureSettings();
        camera.addLiveViewZoom();
        camera.setCaptureImage([](uint32_t shot) { return pattern(150000 + shot, shot + 1); });
    }
};

TEST_F(NikonTestCamera, ListsOnlyWhatRealBodiesListWithTheirDataTypes)
{
    const std::string dir = ptpcaptures::folder();
    if (dir.empty())
        GTEST_SKIP() << "../shared/ptp-captures is absent: no real bodies to compare with";
    const std::shared_ptr<CPtpTransaction> info = transact(0x1001);
    ASSERT_EQ(info->m_retCode, PTP_RC_OK);
    const Listed ours = listedByDeviceInfo(info->m_inData);
    // Everything the program needs of a Nikon body for a shot to the computer is there.
    for (uint16_t operation : {0x90C0, 0x90C7, 0x90C8, 0x9201, 0x9203, 0x9207, 0x1009, 0x101B})
        EXPECT_TRUE(ours.operations.count(operation)) << std::hex << operation;
    for (uint16_t event : {0x4002, 0x400D, 0xC101})
        EXPECT_TRUE(ours.events.count(event)) << std::hex << event;
    for (const char* body : {"d750", "d5300"}) {
        const Listed real = listedBySummary(dir + "/nikon-" + body + ".summary.txt");
        ASSERT_GT(real.operations.size(), 40u) << body;
        ASSERT_GT(real.events.size(), 10u) << body;
        for (uint16_t operation : ours.operations)
            EXPECT_TRUE(real.operations.count(operation)) << body << " lists no operation 0x" << std::hex << operation;
        for (uint16_t event : ours.events)
            EXPECT_TRUE(real.events.count(event)) << body << " lists no event 0x" << std::hex << event;
    }
    // Each property we list, the D750 and the D850 describe, with the same data type.
    for (const char* body : {"d750", "d850"}) {
        const std::map<uint16_t, SummaryProperty> real = summaryProperties(dir + "/nikon-" + body + ".summary.txt");
        ASSERT_GT(real.size(), 100u) << body;
        for (uint16_t code : ours.properties) {
            ASSERT_TRUE(real.count(code)) << body << " describes no property 0x" << std::hex << code;
            const std::shared_ptr<CPtpTransaction> desc = transact(0x1014, {code});
            ASSERT_EQ(desc->m_retCode, PTP_RC_OK) << std::hex << code;
            CPtpDataReader r(desc->m_inData.getData(), desc->m_inData.getSize());
            uint16_t described = 0, type = 0;
            ASSERT_TRUE(r.u16(described) && r.u16(type));
            EXPECT_EQ(described, code);
            EXPECT_EQ(type, real.at(code).type) << body << ": property 0x" << std::hex << code << "'s data type";
        }
    }
    // Where the D750, the D850 and the D7500 agree whether a property may be set (the focus
    // mode and the still-capture mode are read only on all three: they are set on the body),
    // ours agrees.
    std::vector<std::map<uint16_t, SummaryProperty>> access;
    for (const char* body : {"d750", "d850", "d7500"})
        access.push_back(summaryProperties(dir + "/nikon-" + body + ".summary.txt"));
    size_t compared = 0;
    for (uint16_t code : ours.properties) {
        // The live-view exposure preview: the summaries were taken out of live view, where
        // the bodies report it read only; ours lets the program switch it at any time.
        if (code == 0xD1A5)
            continue;
        if (!access[0].count(code) || !access[1].count(code) || !access[2].count(code))
            continue;
        const bool writable = access[0].at(code).writable;
        if (access[1].at(code).writable != writable || access[2].at(code).writable != writable)
            continue;
        const std::shared_ptr<CPtpTransaction> desc = transact(0x1014, {code});
        ASSERT_EQ(desc->m_retCode, PTP_RC_OK) << std::hex << code;
        CPtpDataReader r(desc->m_inData.getData(), desc->m_inData.getSize());
        uint16_t described = 0, type = 0;
        uint8_t getSet = 0xFF;
        ASSERT_TRUE(r.u16(described) && r.u16(type) && r.u8(getSet));
        EXPECT_EQ(getSet, writable ? 1 : 0) << "property 0x" << std::hex << code;
        ++compared;
    }
    EXPECT_GE(compared, 6u);

    // The file formats: every body captures JPEG and NEF (format Undefined) files; ours
    // captures and shows only formats the D750, D7500 and D850 name ("Capture Formats:
    // JPEG Undefined Type", in the German summary "Aufnahmeformate").
    EXPECT_EQ(ours.captureFormats, (std::set<uint16_t>{0x3801, 0x3000}));
    const std::map<std::string, uint16_t> formatNames {
        {"JPEG", 0x3801}, {"Undefined Type", 0x3000}, {"TIFF", 0x300D}, {"Association/Directory", 0x3001}};
    for (const char* body : {"d750", "d7500", "d850"}) {
        std::ifstream in(dir + "/nikon-" + body + ".summary.txt");
        std::string captureLine, displayLine;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("Capture Formats:", 0) == 0 || line.rfind("Aufnahmeformate:", 0) == 0)
                captureLine = line;
            if (line.rfind("Display Formats:", 0) == 0 || line.rfind("Anzeigeformate:", 0) == 0)
                displayLine = line;
        }
        ASSERT_FALSE(captureLine.empty() || displayLine.empty()) << body;
        for (const auto& [name, format] : formatNames) {
            if (ours.captureFormats.count(format)) {
                EXPECT_NE(captureLine.find(name), std::string::npos) << body << " captures no " << name;
            }
            if (ours.displayFormats.count(format)) {
                EXPECT_NE(displayLine.find(name), std::string::npos) << body << " shows no " << name;
            }
        }
        for (uint16_t format : ours.displayFormats)
            EXPECT_TRUE(std::any_of(formatNames.begin(), formatNames.end(), [&](const auto& n) { return n.second == format; }))
                << "format 0x" << std::hex << format;
    }
}

// The vendor extension and the card as the recorded D850 and D7500 describe them: the
// extension 0xA in version 1.0; a memory card with the camera file system (DCIM), read only
// with object deletion, no description, its slot in the label.
TEST_F(NikonTestCamera, VendorExtensionAndCardAsRealBodiesDescribeThem)
{
    const std::string dir = ptpcaptures::folder();
    if (dir.empty())
        GTEST_SKIP() << "../shared/ptp-captures is absent: no real bodies to compare with";
    const std::shared_ptr<CPtpTransaction> info = transact(0x1001);
    ASSERT_EQ(info->m_retCode, PTP_RC_OK);
    CPtpDataReader r(info->m_inData.getData(), info->m_inData.getSize());
    uint16_t standard = 0, extensionVersion = 0;
    uint32_t extension = 0;
    ASSERT_TRUE(r.u16(standard) && r.u32(extension) && r.u16(extensionVersion));
    const std::shared_ptr<CPtpTransaction> storage = transact(0x1005, {PtpIpResponder::kStorageId});
    ASSERT_EQ(storage->m_retCode, PTP_RC_OK);
    CPtpDataReader st(storage->m_inData.getData(), storage->m_inData.getSize());
    uint16_t type = 0, fileSystem = 0, access = 0;
    uint64_t capacity = 0, free = 0;
    uint32_t freeImages = 0;
    std::string description, label;
    ASSERT_TRUE(st.u16(type) && st.u16(fileSystem) && st.u16(access) && st.u64(capacity) && st.u64(free)
                && st.u32(freeImages) && st.ptpString(description) && st.ptpString(label));
    // The summaries' words for the codes we send.
    const std::map<uint16_t, std::string> typeText {{0x0004, "Removable RAM (memory card)"}};
    const std::map<uint16_t, std::string> fileSystemText {{0x0003, "Digital Camera Layout (DCIM)"}};
    const std::map<uint16_t, std::string> accessText {{0x0002, "Read Only with Object deletion"}};
    for (const char* body : {"d850", "d7500"}) {
        SCOPED_TRACE(body);
        std::ifstream in(dir + "/nikon-" + body + ".summary.txt");
        std::map<std::string, std::string> field;
        for (std::string line; std::getline(in, line);)
            if (const size_t colon = line.find(": "); colon != std::string::npos) {
                const size_t start = line.find_first_not_of(" \t");
                field.emplace(line.substr(start, colon - start), line.substr(colon + 2));
            }
        EXPECT_EQ(field["Vendor Extension ID"], "0xa (1.0)");
        EXPECT_EQ(extension, 0xAu);
        EXPECT_EQ(extensionVersion, 100);
        EXPECT_EQ(typeText.count(type) ? typeText.at(type) : "?", field["Storage Type"]);
        EXPECT_EQ(fileSystemText.count(fileSystem) ? fileSystemText.at(fileSystem) : "?", field["Filesystemtype"]);
        EXPECT_EQ(accessText.count(access) ? accessText.at(access) : "?", field["Access Capability"]);
        EXPECT_EQ(field["StorageDescription"], "None");
        EXPECT_TRUE(description.empty()) << description;
        EXPECT_NE(field["VolumeLabel"].find("[Slot "), std::string::npos);
    }
    EXPECT_EQ(label, "NIKON D850 [Slot 1]");
}

TEST_F(NikonTestCamera, ShotIntoTheBufferIsToldInTheEventListReadOnceAndGone)
{
    ASSERT_EQ(transact(0x90C0, {0xFFFFFFFF})->m_retCode, PTP_RC_OK);
    // Busy while it writes the shot, then ready.
    EXPECT_EQ(transact(0x90C8)->m_retCode, kDeviceBusy);
    EXPECT_EQ(transact(0x90C8)->m_retCode, PTP_RC_OK);
    const std::shared_ptr<CPtpTransaction> events = transact(0x90C7);
    ASSERT_EQ(events->m_retCode, PTP_RC_OK);
    const std::vector<std::pair<uint16_t, uint32_t>> want {{0xC101, PtpIpResponder::kSdramHandle}, {0x400D, 0}};
    EXPECT_EQ(eventList(events->m_inData), want);
    // The list is read once.
    EXPECT_TRUE(eventList(transact(0x90C7)->m_inData).empty());
    // The shot is on no storage: the card's list leaves it out, its ObjectInfo names none.
    EXPECT_TRUE(handlesOnTheCard().empty());
    const std::shared_ptr<CPtpTransaction> info = transact(0x1008, {PtpIpResponder::kSdramHandle});
    ASSERT_EQ(info->m_retCode, PTP_RC_OK);
    CPtpDataReader r(info->m_inData.getData(), info->m_inData.getSize());
    uint32_t storage = 1, size = 0;
    uint16_t format = 0, protection = 0;
    ASSERT_TRUE(r.u32(storage) && r.u16(format) && r.u16(protection) && r.u32(size));
    EXPECT_EQ(storage, 0u);
    EXPECT_EQ(format, 0x3801);
    EXPECT_EQ(size, 150000u);
    EXPECT_EQ(camera.shotsInBuffer(), 1u);
    // Read in two parts; the last part's end releases it from the buffer.
    const std::shared_ptr<CPtpTransaction> first = transact(0x101B, {PtpIpResponder::kSdramHandle, 0, 100000});
    ASSERT_EQ(first->m_retCode, PTP_RC_OK);
    EXPECT_EQ(camera.shotsInBuffer(), 1u);
    const std::shared_ptr<CPtpTransaction> second = transact(0x101B, {PtpIpResponder::kSdramHandle, 100000, 100000});
    ASSERT_EQ(second->m_retCode, PTP_RC_OK);
    std::vector<uint8_t> read = bytesOf(first->m_inData);
    const std::vector<uint8_t> rest = bytesOf(second->m_inData);
    read.insert(read.end(), rest.begin(), rest.end());
    EXPECT_TRUE(read == pattern(150000, 1));
    EXPECT_EQ(camera.shotsInBuffer(), 0u);
    EXPECT_EQ(transact(0x1008, {PtpIpResponder::kSdramHandle})->m_retCode, kInvalidHandle);

    // The next shot takes the emptied buffer's first handle again; read whole, it goes too.
    ASSERT_EQ(transact(0x90C0, {0xFFFFFFFF})->m_retCode, PTP_RC_OK);
    EXPECT_EQ(eventList(transact(0x90C7)->m_inData).front(), std::make_pair(uint16_t(0xC101), PtpIpResponder::kSdramHandle));
    const std::shared_ptr<CPtpTransaction> whole = transact(0x1009, {PtpIpResponder::kSdramHandle});
    ASSERT_EQ(whole->m_retCode, PTP_RC_OK);
    EXPECT_EQ(whole->m_inData.getSize(), 150001u);
    EXPECT_EQ(camera.shotsInBuffer(), 0u);
    EXPECT_EQ(camera.captured().size(), 2u);
    EXPECT_TRUE(camera.deleted().empty()) << "nothing was deleted from a card";

    // A shot not read is dropped with DeleteImagesInSdram.
    ASSERT_EQ(transact(0x90C0, {0xFFFFFFFF})->m_retCode, PTP_RC_OK);
    EXPECT_EQ(camera.shotsInBuffer(), 1u);
    EXPECT_EQ(transact(0x90C3, {0})->m_retCode, PTP_RC_OK);
    EXPECT_EQ(camera.shotsInBuffer(), 0u);
}

TEST_F(NikonTestCamera, ShotToTheCardIsToldWithItsCaptureComplete)
{
    for (const uint16_t operation : {uint16_t(0x9207), uint16_t(0x100E)}) {
        SCOPED_TRACE(operation);
        const std::vector<uint32_t> params =
            operation == 0x9207 ? std::vector<uint32_t>{0xFFFFFFFF, 0} : std::vector<uint32_t>{0, 0};
        ASSERT_EQ(transact(operation, params)->m_retCode, PTP_RC_OK);
        const std::vector<std::pair<uint16_t, uint32_t>> events = eventList(transact(0x90C7)->m_inData);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].first, 0x4002);
        EXPECT_EQ(events[1], std::make_pair(uint16_t(0x400D), 0u));
        const std::vector<uint32_t> card = handlesOnTheCard();
        EXPECT_NE(std::find(card.begin(), card.end(), events[0].second), card.end());
        // The card keeps its copy after a read.
        EXPECT_EQ(transact(0x1009, {events[0].second})->m_retCode, PTP_RC_OK);
        EXPECT_EQ(transact(0x1008, {events[0].second})->m_retCode, PTP_RC_OK);
    }
    EXPECT_EQ(camera.shotsInBuffer(), 0u);
}

// A shot is the files the compression setting names, each told in the event list before the
// capture's end: a JPEG, a NEF alone (RAW), or a NEF and a JPEG (RAW + JPEG Fine), in the
// buffer and on the card alike.
TEST_F(NikonTestCamera, ShotIsTheFilesItsCompressionNames)
{
    const std::vector<uint32_t> d850 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    const struct
    {
        const char* name;
        uint32_t compression;
        std::vector<uint16_t> formats;
    } cases[] = {
        {"JPEG Fine", 4, {0x3801}},
        {"RAW", PtpIpResponder::kNikonCompressionRaw, {0x3000}},
        {"RAW + JPEG Fine", PtpIpResponder::kNikonCompressionRawJpegFine, {0x3000, 0x3801}},
    };
    for (const auto& c : cases) {
        camera.setSettingValues(0x5004, d850, c.compression);
        for (const bool intoBuffer : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (intoBuffer ? ", into the buffer" : ", to the card"));
            const size_t before = camera.captured().size();
            const std::shared_ptr<CPtpTransaction> shot =
                intoBuffer ? transact(0x90C0, {0xFFFFFFFF}) : transact(0x9207, {0xFFFFFFFF, 0});
            ASSERT_EQ(shot->m_retCode, PTP_RC_OK);
            const std::vector<std::pair<uint16_t, uint32_t>> events = eventList(transact(0x90C7)->m_inData);
            ASSERT_EQ(events.size(), c.formats.size() + 1);
            EXPECT_EQ(events.back(), std::make_pair(uint16_t(0x400D), 0u));
            const std::vector<PtpIpResponder::Object> captured = camera.captured();
            ASSERT_EQ(captured.size(), before + c.formats.size());
            for (size_t i = 0; i < c.formats.size(); ++i) {
                const PtpIpResponder::Object& file = captured[before + i];
                EXPECT_EQ(events[i], std::make_pair(uint16_t(intoBuffer ? 0xC101 : 0x4002), file.handle));
                EXPECT_EQ(file.format, c.formats[i]);
                EXPECT_EQ(file.name.substr(file.name.size() - 4), c.formats[i] == 0x3000 ? ".NEF" : ".JPG");
                // Its ObjectInfo tells the same format, in the buffer (no storage) or on the card.
                const std::shared_ptr<CPtpTransaction> info = transact(0x1008, {file.handle});
                ASSERT_EQ(info->m_retCode, PTP_RC_OK);
                CPtpDataReader r(info->m_inData.getData(), info->m_inData.getSize());
                uint32_t storage = 0;
                uint16_t format = 0;
                ASSERT_TRUE(r.u32(storage) && r.u16(format));
                EXPECT_EQ(format, c.formats[i]);
                EXPECT_EQ(storage, intoBuffer ? 0u : PtpIpResponder::kStorageId);
            }
            if (intoBuffer) {
                EXPECT_EQ(transact(0x90C3, {0})->m_retCode, PTP_RC_OK);
            }
        }
    }
}

// What a real body refuses, and with which code.
TEST_F(NikonTestCamera, RefusesWhatARealBodyRefuses)
{
    expectRefused({
        {"a live-view frame out of live view", 0x9203, {}, 0xA00B},
        {"a focus drive out of live view", 0x9204, {2, 100}, 0xA00B},
        {"the info of an object it has not", 0x1008, {0x1234}, kInvalidHandle},
        {"a buffer shot before any capture", 0x1009, {PtpIpResponder::kSdramHandle}, kInvalidHandle},
        {"a storage it has not", 0x1005, {0x00020001}, 0x2008},
        {"an operation it does not know", 0x9999, {}, 0x2005},
        // A property it does not list is not supported,
        // whether described, read or set; one the real bodies report read only is not set.
        {"the description of an unlisted property", 0x1014, {0x5002}, 0x200A},
        {"the value of an unlisted property", 0x1015, {0xD0FF}, 0x200A},
        {"a write to an unlisted property", 0x1016, {0x5002}, 0x200A},
        {"a write to the read-only focus mode", 0x1016, {0x500A}, 0x200F},
        {"a write to the read-only still-capture mode", 0x1016, {0x5013}, 0x200F},
        {"a write to the read-only live-view status", 0x1016, {0xD1A2}, 0x200F},
    });
}

// Under a frame-rate ceiling, frames asked for back to back come no faster than the ceiling
// allows, as a body's sensor delivers them: the fourth frame ends no sooner than three frame
// intervals after the first was asked for (a lower bound the camera's own waits guarantee; a
// slow machine only widens the gaps). Each frame's send is noted by the time the client has
// the frame, on every wire.
TEST_F(NikonTestCamera, LiveViewFramesKeepToTheFrameRateCeiling)
{
    camera.setLiveViewFrame([](uint32_t n) { return pattern(2000, n + 1); });
    camera.setLiveViewFrameRate(20);
    ASSERT_EQ(transact(0x9201)->m_retCode, PTP_RC_OK);
    const auto asked = std::chrono::steady_clock::now();
    for (int frame = 0; frame < 4; ++frame) {
        ASSERT_EQ(transact(0x9203)->m_retCode, PTP_RC_OK) << "frame " << frame;
        EXPECT_TRUE(camera.liveViewFrameSentAt(size_t(frame))) << "frame " << frame << " was not noted";
    }
    const std::optional<std::chrono::steady_clock::time_point> fourth = camera.liveViewFrameSentAt(3);
    ASSERT_TRUE(fourth);
    EXPECT_GE(*fourth - asked, std::chrono::milliseconds(150));
    // The camera is held after each answer until the client has looked: a frame the client
    // has is already noted, on a wire that sends each answer in one piece as well.
    camera.setLiveViewFrameRate(0);
    // Shared with the camera's thread, which may still be leaving the hook after the last
    // look, when this test's own variables are gone.
    struct Looks
    {
        std::atomic<int> looked { -1 };
        std::atomic<int> answered { 0 };
    };
    const auto looks = std::make_shared<Looks>();
    camera.setAfterFrameAnswer([looks] {
        const int call = looks->answered++;
        // The bound only ends a test that stopped looking.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (looks->looked.load() < call && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    });
    int call = 0;
    for (const PtpIpResponder::Wire wire : {PtpIpResponder::Wire::PacketPerSend, PtpIpResponder::Wire::Coalesced}) {
        camera.setWire(wire);
        const size_t frame = camera.liveViewFramesSent();
        const bool ok = transact(0x9203)->m_retCode == PTP_RC_OK;
        const bool noted = camera.liveViewFrameSentAt(frame).has_value();
        looks->looked = call++;
        ASSERT_TRUE(ok);
        EXPECT_TRUE(noted) << "frame " << frame << " was not noted when the client had it";
    }
    camera.setAfterFrameAnswer(nullptr);
}

} // namespace

#pragma GCC diagnostic pop
