// Our PTP/IP test camera as a Canon EOS body, held to what a real EOS 60D sends in its
// recorded session (../shared/ptp-captures/canon-eos-60d.debug.log) and to a real body's
// event list and viewfinder data (canon-eos-getevent.bin, canon-eos-viewfinder-data.bin):
// it lists nothing the 60D does not list and describes it as the 60D does; it answers the
// 60D's own session start with the 60D's response codes; its first event list is the 60D's,
// record by record; its event records have the real records' types, widths and access
// flags and offer only values a real body offers; it shoots for the computer
// (RequestObjectTransfer, held until TransferComplete) and to its card (ObjectAddedEx);
// its viewfinder data is framed as the real body's, with a histogram of its picture.

#include "support/ptpiptransportfixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "cptpdatareader.h"
#include "support/ptpcaptures.h"

namespace {

constexpr uint16_t kCanonNotReady = 0xA102;

uint32_t le32At(const std::vector<uint8_t>& b, size_t o)
{
    return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 | uint32_t(b[o + 3]) << 24;
}

// One exchange of the recorded USB session: the request, the data either way, the answer.
struct Recorded
{
    uint16_t code = 0;
    std::vector<uint32_t> params;
    std::vector<uint8_t> data;
    uint16_t answer = 0;
};

// The exchanges of the log, from its hex dumps: a command container starts one, a data
// container (read in pieces of one USB read each) gives its data, a response ends it.
std::vector<Recorded> recordedSession(const std::string& log)
{
    std::vector<Recorded> session;
    size_t dataLeft = 0;
    for (const std::vector<uint8_t>& dump : ptpcaptures::hexDumps(log)) {
        if (dataLeft > 0 && !session.empty()) {
            const size_t n = std::min(dataLeft, dump.size());
            session.back().data.insert(session.back().data.end(), dump.begin(), dump.begin() + long(n));
            dataLeft -= n;
            continue;
        }
        if (dump.size() < 12 || le32At(dump, 0) < 12)
            continue;
        const uint16_t type = uint16_t(dump[4] | dump[5] << 8);
        const uint16_t code = uint16_t(dump[6] | dump[7] << 8);
        if (type == 1 && le32At(dump, 0) == dump.size()) {
            Recorded r;
            r.code = code;
            for (size_t o = 12; o + 4 <= dump.size(); o += 4)
                r.params.push_back(le32At(dump, o));
            session.push_back(r);
        } else if (type == 2 && !session.empty()) {
            const size_t total = le32At(dump, 0) - 12;
            const size_t here = std::min(total, dump.size() - 12);
            session.back().data.assign(dump.begin() + 12, dump.begin() + 12 + long(here));
            dataLeft = total - here;
        } else if (type == 3 && dump.size() == 12 && !session.empty()) {
            session.back().answer = code;
        }
    }
    return session;
}

// The records of an event list or of viewfinder data up to the end record (length 8,
// type 0): type and the record's bytes; `ended` tells whether the end record came.
struct Record
{
    uint32_t type = 0;
    std::vector<uint8_t> bytes;
    uint32_t code() const { return bytes.size() >= 12 ? le32At(bytes, 8) : 0; }
};

std::vector<Record> recordsOf(const std::vector<uint8_t>& data, bool* ended = nullptr, size_t* endAt = nullptr)
{
    std::vector<Record> records;
    size_t o = 0;
    if (ended)
        *ended = false;
    while (o + 8 <= data.size()) {
        const uint32_t length = le32At(data, o);
        const uint32_t type = le32At(data, o + 4);
        if (length == 8 && type == 0) {
            if (ended)
                *ended = true;
            if (endAt)
                *endAt = o + 8;
            break;
        }
        if (length < 8 || length > data.size() - o)
            break;
        records.push_back(Record{type, std::vector<uint8_t>(data.begin() + long(o), data.begin() + long(o + length))});
        o += length;
    }
    return records;
}

// The values a description record (0xC18A) offers, each as its bytes: image-quality
// blocks for 0xD120, else 32-bit numbers.
std::vector<std::vector<uint8_t>> offeredBy(const Record& desc)
{
    std::vector<std::vector<uint8_t>> values;
    const std::vector<uint8_t>& b = desc.bytes;
    if (b.size() < 20)
        return values;
    const uint32_t n = le32At(b, 16);
    size_t o = 20;
    for (uint32_t i = 0; i < n && o + 4 <= b.size(); ++i) {
        const size_t length = desc.code() == 0xD120 ? 4 + 16 * size_t(le32At(b, o)) : 4;
        if (o + length > b.size())
            break;
        values.emplace_back(b.begin() + long(o), b.begin() + long(o + length));
        o += length;
    }
    return values;
}

// A DeviceInfo's vendor extension, lists and names.
struct Described
{
    uint32_t extension = 0;
    uint16_t extensionVersion = 0;
    std::set<uint16_t> operations, events, properties;
    std::string manufacturer, model;
};

Described describedBy(const std::vector<uint8_t>& data)
{
    Described d;
    CPtpDataReader r(data.data(), data.size());
    uint16_t u16 = 0;
    std::string text;
    std::vector<uint16_t> operations, events, properties, formats;
    r.u16(u16);
    r.u32(d.extension);
    r.u16(d.extensionVersion);
    r.ptpString(text);
    r.u16(u16);
    r.array(operations);
    r.array(events);
    r.array(properties);
    r.array(formats);
    r.array(formats);
    r.ptpString(d.manufacturer);
    r.ptpString(d.model);
    EXPECT_TRUE(r.ok()) << "a DeviceInfo of " << data.size() << " bytes";
    d.operations.insert(operations.begin(), operations.end());
    d.events.insert(events.begin(), events.end());
    d.properties.insert(properties.begin(), properties.end());
    return d;
}

using qrtest::pattern;

class CanonTestCamera : public qrtest::PtpIpSessionFixture
{
protected:
    void prepareCamera() override
    {
        camera.setPersonality(PtpIpResponder::Personality::Canon);
        camera.setCaptureImage([](uint32_t shot) { return pattern(150000 + shot, shot + 1); });
        camera.setLiveViewFrame([this](uint32_t) { return PtpIpResponder::canonViewfinderData(liveViewJpeg); });
    }

    void SetUp() override
    {
        captures = ptpcaptures::folder();
        qrtest::PtpIpSessionFixture::SetUp();
    }

    // SetDevicePropValueEx of a 32-bit value.
    uint16_t setProperty(uint16_t code, uint32_t value)
    {
        std::vector<uint8_t> block;
        for (uint32_t v : {12u, uint32_t(code), value})
            for (int i = 0; i < 4; ++i)
                block.push_back(uint8_t(v >> (8 * i)));
        return transactOut(0x9110, block)->m_retCode;
    }

    // The records of the next GetEvent answer, which ends with the end record.
    std::vector<Record> events()
    {
        const std::shared_ptr<CPtpTransaction> t = transact(0x9116);
        EXPECT_EQ(t->m_retCode, PTP_RC_OK);
        bool ended = false;
        size_t endAt = 0;
        const std::vector<uint8_t> data = bytesOf(t->m_inData);
        std::vector<Record> records = recordsOf(data, &ended, &endAt);
        EXPECT_TRUE(ended && endAt == data.size()) << "an event list of " << data.size() << " bytes";
        return records;
    }

    std::string captures;
    std::vector<uint8_t> liveViewJpeg = [] {
        std::vector<uint8_t> jpeg {0xFF, 0xD8, 0xFF, 0xDB};
        const std::vector<uint8_t> body = pattern(30000, 7);
        jpeg.insert(jpeg.end(), body.begin(), body.end());
        jpeg.insert(jpeg.end(), {0xFF, 0xD9});
        return jpeg;
    }();
};

#define NEEDS_CAPTURES()                                                                                \
    if (captures.empty())                                                                               \
    GTEST_SKIP() << "../shared/ptp-captures is absent: no real Canon body to compare with"

TEST_F(CanonTestCamera, ListsAndDescribesOnlyWhatThe60DDoes)
{
    NEEDS_CAPTURES();
    const std::vector<Recorded> real = recordedSession(captures + "/canon-eos-60d.debug.log");
    const auto realInfo = std::find_if(real.begin(), real.end(), [](const Recorded& r) { return r.code == 0x1001; });
    ASSERT_NE(realInfo, real.end());
    const Described theirs = describedBy(realInfo->data);
    ASSERT_GT(theirs.operations.size(), 80u);
    const std::shared_ptr<CPtpTransaction> info = transact(0x1001);
    ASSERT_EQ(info->m_retCode, PTP_RC_OK);
    const Described ours = describedBy(bytesOf(info->m_inData));
    EXPECT_EQ(ours.extension, theirs.extension);
    EXPECT_EQ(ours.extensionVersion, theirs.extensionVersion);
    EXPECT_EQ(ours.manufacturer, theirs.manufacturer);
    EXPECT_EQ(ours.model, theirs.model);
    for (uint16_t operation : ours.operations)
        EXPECT_TRUE(theirs.operations.count(operation)) << "the 60D lists no operation 0x" << std::hex << operation;
    for (uint16_t event : ours.events)
        EXPECT_TRUE(theirs.events.count(event)) << "the 60D lists no event 0x" << std::hex << event;
    EXPECT_EQ(ours.properties, theirs.properties);
    // What the program and gphoto2 drive an EOS body with is there.
    for (uint16_t operation : {0x9101, 0x9102, 0x9107, 0x910F, 0x9110, 0x9114, 0x9115, 0x9116, 0x9117, 0x911A,
                               0x9128, 0x9129, 0x9153, 0x9155})
        EXPECT_TRUE(ours.operations.count(operation)) << std::hex << operation;

    // Each property's description as the 60D gives it: code, data type and access.
    for (const Recorded& r : real) {
        if (r.code != 0x1014 || r.data.size() < 5)
            continue;
        SCOPED_TRACE(testing::Message() << "property 0x" << std::hex << r.params.at(0));
        const std::shared_ptr<CPtpTransaction> desc = transact(0x1014, {r.params.at(0)});
        ASSERT_EQ(desc->m_retCode, r.answer);
        const std::vector<uint8_t> b = bytesOf(desc->m_inData);
        ASSERT_GE(b.size(), 6u);
        EXPECT_TRUE(std::equal(b.begin(), b.begin() + 5, r.data.begin())) << "code, type or access differ";
    }
}

// The 60D's session start, request by request as the log has it (with the data it was
// sent), answered with the 60D's codes; the answers' data as the 60D's.
TEST_F(CanonTestCamera, AnswersThe60DsSessionStartAsThe60D)
{
    NEEDS_CAPTURES();
    const std::vector<Recorded> real = recordedSession(captures + "/canon-eos-60d.debug.log");
    // The first session, from after its OpenSession to its first property descriptions.
    const auto first = std::find_if(real.begin() + 1, real.end(), [](const Recorded& r) { return r.code == 0x1014; });
    ASSERT_NE(first, real.end());
    ASSERT_EQ(real.front().code, 0x1002);
    // The 60D's own lists first: a property's access is the first one learnt.
    std::map<uint16_t, std::set<size_t>> realWidth;
    std::map<uint16_t, uint32_t> realAccess;
    std::map<uint16_t, std::vector<std::vector<uint8_t>>> realOffers;
    const auto learn = [&](const std::vector<Record>& records) {
        for (const Record& rec : records) {
            if (rec.type == 0xC189)
                realWidth[uint16_t(rec.code())].insert(rec.bytes.size());
            if (rec.type == 0xC18A && rec.bytes.size() >= 20) {
                realAccess.emplace(uint16_t(rec.code()), le32At(rec.bytes, 12));
                const auto offered = offeredBy(rec);
                auto& all = realOffers[uint16_t(rec.code())];
                all.insert(all.end(), offered.begin(), offered.end());
            }
        }
    };
    for (const Recorded& r : real)
        if (r.code == 0x9116)
            learn(recordsOf(r.data));
    learn(recordsOf(ptpcaptures::readFile(captures + "/canon-eos-getevent.bin")));
    size_t propertyRecords = 0;
    bool destinationTold = false;
    for (auto r = real.begin() + 1; r != first; ++r) {
        SCOPED_TRACE(testing::Message() << "request 0x" << std::hex << r->code << " of the log");
        const bool sendsData = r->code == 0x9110;
        std::shared_ptr<CPtpTransaction> t = sendsData ? transactOut(r->code, r->data) : transact(r->code, r->params);
        EXPECT_EQ(t->m_retCode, r->answer);
        const std::vector<uint8_t> ours = bytesOf(t->m_inData);
        if (r->code == 0x9101) {
            EXPECT_EQ(ours, r->data);
        } else if (r->code == 0x9102) {
            // All but the card's capacity and free space, which are ours.
            ASSERT_EQ(ours.size(), r->data.size());
            EXPECT_TRUE(std::equal(ours.begin(), ours.begin() + 6, r->data.begin()));
            EXPECT_TRUE(std::equal(ours.begin() + 22, ours.end(), r->data.begin() + 22));
        } else if (r->code == 0x9116) {
            bool ended = false;
            const std::vector<Record> records = recordsOf(ours, &ended);
            EXPECT_TRUE(ended);
            if (r->data.size() == 8) {
                EXPECT_EQ(ours, r->data) << "an empty event list is its end record alone";
            }
            for (const Record& rec : records) {
                const uint16_t code = uint16_t(rec.code());
                if (rec.type == 0xC1A4)
                    continue;
                ASSERT_TRUE(rec.type == 0xC189 || rec.type == 0xC18A) << std::hex << rec.type;
                ++propertyRecords;
                if (rec.type == 0xC189) {
                    ASSERT_TRUE(realWidth.count(code)) << "no real body tells property 0x" << std::hex << code;
                    EXPECT_TRUE(realWidth[code].count(rec.bytes.size()))
                        << "property 0x" << std::hex << code << " told in " << std::dec << rec.bytes.size() << " bytes";
                    destinationTold |= code == 0xD11C && le32At(rec.bytes, 12) == 4;
                } else {
                    ASSERT_TRUE(realAccess.count(code)) << "no real body describes property 0x" << std::hex << code;
                    EXPECT_EQ(le32At(rec.bytes, 12), realAccess[code]) << "property 0x" << std::hex << code;
                    for (const std::vector<uint8_t>& value : offeredBy(rec)) {
                        const auto& theirs = realOffers[code];
                        EXPECT_NE(std::find(theirs.begin(), theirs.end(), value), theirs.end())
                            << "no real body offers this value of property 0x" << std::hex << code;
                    }
                }
            }
        }
    }
    EXPECT_GT(propertyRecords, 20u) << "the first event list tells the properties";
    EXPECT_TRUE(destinationTold) << "the capture destination the 60D was set to is not told back";
    EXPECT_EQ(camera.canonPropertyValue(0xD11C), 4u);
}

// The properties a DeviceInfoEx (0x9108) lists, in its order: after its size and its
// events.
std::vector<uint32_t> propertiesListedBy(const std::vector<uint8_t>& info)
{
    std::vector<uint32_t> listed;
    if (info.size() < 8)
        return listed;
    const size_t events = le32At(info, 4);
    size_t o = 8 + 4 * events;
    if (o + 4 > info.size())
        return listed;
    const size_t n = le32At(info, o);
    for (o += 4; listed.size() < n && o + 4 <= info.size(); o += 4)
        listed.push_back(le32At(info, o));
    return listed;
}

// The first event list after event mode is switched on holds what the 60D's first list
// holds, record by record in its order: the value records (the custom functions in four),
// the status record, then the descriptions, each with the 60D's bytes: its widths, access
// flags and offered values. Ours on purpose: the shooting mode (M where the recorded body
// was in Av), and with it the shutter speed's value and the speeds it offers. The next list
// is empty; the values the 60D tells only when asked come when asked, in its widths; its
// DeviceInfoEx is the 60D's, its properties in the 60D's order.
TEST_F(CanonTestCamera, FirstEventListIsThe60Ds)
{
    NEEDS_CAPTURES();
    const std::vector<Recorded> real = recordedSession(captures + "/canon-eos-60d.debug.log");
    const auto eventMode = std::find_if(real.begin(), real.end(), [](const Recorded& r) {
        return r.code == 0x9115 && r.params == std::vector<uint32_t>{1};
    });
    const auto isList = [](const Recorded& r) { return r.code == 0x9116; };
    const auto theirFirst = std::find_if(eventMode, real.end(), isList);
    const auto asking = std::find_if(theirFirst, real.end(), [](const Recorded& r) { return r.code == 0x9127; });
    const auto theirAnswers = std::find_if(asking, real.end(), isList);
    const auto theirInfo =
        std::find_if(real.begin(), real.end(), [](const Recorded& r) { return r.code == 0x9108; });
    ASSERT_NE(theirAnswers, real.end());
    ASSERT_NE(theirInfo, real.end());
    const std::vector<Record> theirs = recordsOf(theirFirst->data);
    ASSERT_GT(theirs.size(), 160u);

    ASSERT_EQ(transact(0x9114, {1})->m_retCode, PTP_RC_OK);
    ASSERT_EQ(transact(0x9115, {1})->m_retCode, PTP_RC_OK);
    const std::vector<Record> ours = events();
    ASSERT_EQ(ours.size(), theirs.size());
    const std::set<std::pair<uint32_t, uint32_t>> ownOnPurpose {{0xC189, 0xD105}, {0xC189, 0xD102}, {0xC18A, 0xD102}};
    std::map<uint32_t, size_t> count;
    for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "record " << i << " of type 0x" << std::hex << theirs[i].type
                                        << ", property 0x" << theirs[i].code());
        ASSERT_EQ(ours[i].type, theirs[i].type);
        ++count[ours[i].type];
        if (ours[i].type != 0xC1A4) {
            ASSERT_EQ(ours[i].code(), theirs[i].code());
        }
        if (ownOnPurpose.count({ours[i].type, ours[i].code()})) {
            EXPECT_EQ(ours[i].bytes.size() == 16, theirs[i].bytes.size() == 16);
            continue;
        }
        EXPECT_EQ(ours[i].bytes, theirs[i].bytes);
    }
    EXPECT_EQ(count[0xC189], 77u);
    EXPECT_EQ(count[0xC18A], 86u);
    EXPECT_EQ(count[0xC1A4], 1u);
    EXPECT_TRUE(events().empty()) << "everything was told in the first list";

    // What the 60D tells only when asked, in its order and widths (the texts are ours).
    const std::vector<Record> theirAnswerRecords = recordsOf(theirAnswers->data);
    ASSERT_EQ(theirAnswerRecords.size(), 4u);
    for (const Record& r : theirAnswerRecords)
        ASSERT_EQ(transact(0x9127, {r.code()})->m_retCode, PTP_RC_OK);
    const std::vector<Record> answers = events();
    ASSERT_EQ(answers.size(), theirAnswerRecords.size());
    for (size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].type, 0xC189u);
        EXPECT_EQ(answers[i].code(), theirAnswerRecords[i].code());
        EXPECT_EQ(answers[i].bytes.size(), theirAnswerRecords[i].bytes.size()) << "property 0x" << std::hex
                                                                               << answers[i].code();
    }

    const std::shared_ptr<CPtpTransaction> info = transact(0x9108);
    ASSERT_EQ(info->m_retCode, PTP_RC_OK);
    const std::vector<uint32_t> listed = propertiesListedBy(bytesOf(info->m_inData));
    EXPECT_EQ(listed.size(), 87u);
    EXPECT_EQ(listed, propertiesListedBy(theirInfo->data));
    EXPECT_EQ(bytesOf(info->m_inData), theirInfo->data) << "the event types or the closing list differ";
}

TEST_F(CanonTestCamera, ShotForTheComputerIsHeldUntilItsTransferIsComplete)
{
    ASSERT_EQ(setProperty(0xD11C, 4), PTP_RC_OK);
    events();
    ASSERT_EQ(transact(0x910F)->m_retCode, PTP_RC_OK);
    const std::vector<Record> told = events();
    ASSERT_EQ(told.size(), 1u);
    ASSERT_EQ(told[0].type, 0xC186u);
    // The handle, the format, the size.
    EXPECT_EQ(le32At(told[0].bytes, 8), PtpIpResponder::kCanonRamHandle);
    EXPECT_EQ(le32At(told[0].bytes, 12), 0x3801u);
    EXPECT_EQ(le32At(told[0].bytes, 20), 150000u);
    EXPECT_TRUE(handlesOnTheCard().empty()) << "a shot for the computer is on no card";
    // Read in two parts, it stays until the transfer is told complete.
    const auto first = transact(0x9107, {PtpIpResponder::kCanonRamHandle, 0, 100000});
    const auto second = transact(0x9107, {PtpIpResponder::kCanonRamHandle, 100000, 100000});
    ASSERT_EQ(first->m_retCode, PTP_RC_OK);
    ASSERT_EQ(second->m_retCode, PTP_RC_OK);
    std::vector<uint8_t> read = bytesOf(first->m_inData);
    const std::vector<uint8_t> rest = bytesOf(second->m_inData);
    read.insert(read.end(), rest.begin(), rest.end());
    EXPECT_TRUE(read == pattern(150000, 1));
    EXPECT_EQ(camera.shotsInBuffer(), 1u);
    EXPECT_EQ(transact(0x9117, {PtpIpResponder::kCanonRamHandle})->m_retCode, PTP_RC_OK);
    EXPECT_EQ(camera.shotsInBuffer(), 0u);
    EXPECT_EQ(transact(0x9107, {PtpIpResponder::kCanonRamHandle, 0, 100})->m_retCode, kInvalidHandle);

    // The release button: the half press tells where it focused, the full press shoots.
    ASSERT_EQ(transact(0x9128, {1, 0})->m_retCode, PTP_RC_OK);
    const std::vector<Record> focused = events();
    ASSERT_EQ(focused.size(), 1u);
    EXPECT_EQ(focused[0].type, 0xC189u);
    EXPECT_EQ(focused[0].code(), 0xD1D3u);
    ASSERT_EQ(transact(0x9128, {2, 0})->m_retCode, PTP_RC_OK);
    ASSERT_EQ(transact(0x9129, {2})->m_retCode, PTP_RC_OK);
    ASSERT_EQ(transact(0x9129, {1})->m_retCode, PTP_RC_OK);
    const std::vector<Record> shot = events();
    ASSERT_EQ(shot.size(), 1u);
    EXPECT_EQ(shot[0].type, 0xC186u);
    // A transfer the computer cancels frees the memory too.
    EXPECT_EQ(transact(0x9118, {le32At(shot[0].bytes, 8)})->m_retCode, PTP_RC_OK);
    EXPECT_EQ(camera.shotsInBuffer(), 0u);
    EXPECT_EQ(camera.captured().size(), 2u);
    EXPECT_TRUE(camera.deleted().empty());
}

TEST_F(CanonTestCamera, ShotToTheCardIsToldAsObjectAddedEx)
{
    ASSERT_EQ(camera.canonPropertyValue(0xD11C), 2u) << "a body shoots to its card unless told";
    ASSERT_EQ(transact(0x910F)->m_retCode, PTP_RC_OK);
    const std::vector<Record> told = events();
    ASSERT_EQ(told.size(), 1u);
    ASSERT_EQ(told[0].type, 0xC181u);
    const uint32_t handle = le32At(told[0].bytes, 8);
    EXPECT_EQ(le32At(told[0].bytes, 12), PtpIpResponder::kCanonStorageId);
    EXPECT_EQ(le32At(told[0].bytes, 16), 0x3801u);
    EXPECT_EQ(le32At(told[0].bytes, 28), 150000u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(told[0].bytes.data()) + 40), "IMG_1000.JPG");
    const std::vector<uint32_t> card = handlesOnTheCard();
    EXPECT_NE(std::find(card.begin(), card.end(), handle), card.end());
    EXPECT_EQ(transact(0x1009, {handle})->m_inData.getSize(), 150000);
    EXPECT_EQ(transact(0x9117, {handle})->m_retCode, kInvalidHandle) << "a card's object is no transfer";
    EXPECT_EQ(transact(0x9105, {handle})->m_retCode, PTP_RC_OK);
    EXPECT_EQ(camera.deleted(), std::vector<uint32_t>{handle});
}

// Every property write of the recorded 60D session, with the data it was sent, is answered
// as the 60D answered it: the capture destination set to the computer and back to the card,
// and Device Busy for a value the body does not offer (an aperture below the lens's widest,
// a capture destination of a card slot it has not).
TEST_F(CanonTestCamera, PropertyWritesAreAnsweredAsThe60DAnsweredThem)
{
    NEEDS_CAPTURES();
    size_t writes = 0, busy = 0;
    for (const Recorded& r : recordedSession(captures + "/canon-eos-60d.debug.log")) {
        if (r.code != 0x9110 || r.data.size() < 12)
            continue;
        SCOPED_TRACE(testing::Message() << "property 0x" << std::hex << le32At(r.data, 4) << " to 0x" << le32At(r.data, 8));
        EXPECT_EQ(transactOut(0x9110, r.data)->m_retCode, r.answer);
        ++writes;
        busy += r.answer == 0x2019;
    }
    EXPECT_GE(writes, 6u);
    EXPECT_GE(busy, 3u);
}

// With the card and the computer as its destination (6), a shot goes to both: the card's
// copy is told as ObjectAddedEx and stays, the computer's as RequestObjectTransfer and is
// held in memory until its transfer is complete.
TEST_F(CanonTestCamera, ShotToTheCardAndTheComputerIsToldForBoth)
{
    ASSERT_EQ(setProperty(0xD11C, 6), PTP_RC_OK);
    events();
    ASSERT_EQ(transact(0x910F)->m_retCode, PTP_RC_OK);
    const std::vector<Record> told = events();
    ASSERT_EQ(told.size(), 2u);
    ASSERT_EQ(told[0].type, 0xC181u);
    ASSERT_EQ(told[1].type, 0xC186u);
    const uint32_t onCard = le32At(told[0].bytes, 8);
    EXPECT_EQ(le32At(told[0].bytes, 12), PtpIpResponder::kCanonStorageId);
    EXPECT_EQ(le32At(told[0].bytes, 28), 150000u);
    EXPECT_EQ(le32At(told[1].bytes, 8), PtpIpResponder::kCanonRamHandle);
    EXPECT_EQ(le32At(told[1].bytes, 20), 150000u);
    EXPECT_EQ(handlesOnTheCard(), std::vector<uint32_t>{onCard});
    EXPECT_EQ(camera.shotsInBuffer(), 1u);
    const auto fromMemory = transact(0x9107, {PtpIpResponder::kCanonRamHandle, 0, 200000});
    ASSERT_EQ(fromMemory->m_retCode, PTP_RC_OK);
    EXPECT_TRUE(bytesOf(fromMemory->m_inData) == pattern(150000, 1));
    EXPECT_EQ(transact(0x9117, {PtpIpResponder::kCanonRamHandle})->m_retCode, PTP_RC_OK);
    EXPECT_EQ(camera.shotsInBuffer(), 0u);
    const auto fromCard = transact(0x1009, {onCard});
    ASSERT_EQ(fromCard->m_retCode, PTP_RC_OK);
    EXPECT_TRUE(bytesOf(fromCard->m_inData) == pattern(150000, 1));
    EXPECT_EQ(camera.captured().size(), 1u) << "one shot";
}

// The viewfinder's answer is framed as the real body's: the picture's record first, then
// records of the real body's types, in its order and of its lengths, then the end record.
TEST_F(CanonTestCamera, ViewfinderDataIsFramedAsTheRealBodys)
{
    NEEDS_CAPTURES();
    EXPECT_EQ(transact(0x9153, {0x00100000})->m_retCode, kCanonNotReady) << "out of live view";
    EXPECT_EQ(transact(0x9155, {2})->m_retCode, kCanonNotReady) << "a lens drive out of live view";
    ASSERT_EQ(setProperty(0xD1B0, 2), PTP_RC_OK);
    const std::shared_ptr<CPtpTransaction> frame = transact(0x9153, {0x00100000});
    ASSERT_EQ(frame->m_retCode, PTP_RC_OK);
    bool ended = false;
    size_t endAt = 0;
    const std::vector<uint8_t> data = bytesOf(frame->m_inData);
    const std::vector<Record> ours = recordsOf(data, &ended, &endAt);
    EXPECT_TRUE(ended && endAt == data.size());
    bool realEnded = false;
    const std::vector<Record> theirs =
        recordsOf(ptpcaptures::readFile(captures + "/canon-eos-viewfinder-data.bin"), &realEnded);
    ASSERT_TRUE(realEnded);
    ASSERT_GT(theirs.size(), 5u);
    ASSERT_FALSE(ours.empty());
    for (const auto* records : {&ours, &theirs}) {
        const Record& picture = records->front();
        EXPECT_EQ(picture.type, 1u);
        ASSERT_GT(picture.bytes.size(), 12u);
        EXPECT_EQ(picture.bytes[8], 0xFF);
        EXPECT_EQ(picture.bytes[9], 0xD8);
        EXPECT_EQ(picture.bytes[picture.bytes.size() - 2], 0xFF);
        EXPECT_EQ(picture.bytes.back(), 0xD9);
    }
    EXPECT_TRUE(std::equal(ours.front().bytes.begin() + 8, ours.front().bytes.end(), liveViewJpeg.begin(), liveViewJpeg.end()));
    EXPECT_EQ(ours.size(), theirs.size()) << "a record type of the real body's is missing";
    size_t at = 1;
    for (size_t i = 1; i < ours.size(); ++i) {
        while (at < theirs.size() && theirs[at].type != ours[i].type)
            ++at;
        ASSERT_LT(at, theirs.size()) << "record type 0x" << std::hex << ours[i].type << " is not the real body's, in its order";
        EXPECT_EQ(ours[i].bytes.size(), theirs[at].bytes.size()) << "record type 0x" << std::hex << ours[i].type;
    }
    // In live view the lens moves; switched off, the viewfinder is not ready again.
    EXPECT_EQ(transact(0x9155, {0x8002})->m_retCode, PTP_RC_OK);
    EXPECT_EQ(camera.lensPosition(), 2);
    ASSERT_EQ(setProperty(0xD1B0, 0), PTP_RC_OK);
    EXPECT_EQ(transact(0x9153, {0x00100000})->m_retCode, kCanonNotReady);
}

// The histogram record of our viewfinder data for the real body's own picture counts that
// picture as the real body's record does: four counts per step (brightness, red, green,
// brightness), whose shares of the picture follow the real record's within a few percent;
// each count adds up to the pixels counted.
TEST_F(CanonTestCamera, ViewfinderHistogramCountsThePictureAsTheRealBodys)
{
    NEEDS_CAPTURES();
    const std::vector<Record> theirs = recordsOf(ptpcaptures::readFile(captures + "/canon-eos-viewfinder-data.bin"));
    ASSERT_GT(theirs.size(), 5u);
    const auto histogramOf = [](const std::vector<Record>& records) {
        const auto it = std::find_if(records.begin(), records.end(), [](const Record& r) { return r.type == 3; });
        if (it == records.end())
            return std::vector<uint8_t>();
        return std::vector<uint8_t>(it->bytes.begin() + 8, it->bytes.end());
    };
    const std::vector<uint8_t> picture(theirs.front().bytes.begin() + 8, theirs.front().bytes.end());
    const std::vector<uint8_t> real = histogramOf(theirs);
    const std::vector<uint8_t> ours = histogramOf(recordsOf(PtpIpResponder::canonViewfinderData(picture)));
    ASSERT_EQ(real.size(), 4096u);
    ASSERT_EQ(ours.size(), real.size());
    const auto totals = [](const std::vector<uint8_t>& h) {
        std::vector<double> sum(4, 0);
        for (size_t i = 0; i < 1024; ++i)
            sum[i % 4] += le32At(h, 4 * i);
        return sum;
    };
    const std::vector<double> realTotal = totals(real);
    const std::vector<double> ourTotal = totals(ours);
    // The picture of 1056 x 704 pixels, counted at a quarter of its size.
    for (int channel = 0; channel < 4; ++channel)
        EXPECT_EQ(ourTotal[size_t(channel)], 264.0 * 176.0) << "count " << channel;
    for (int channel = 0; channel < 4; ++channel) {
        double apart = 0;
        for (size_t step = 0; step < 256; ++step)
            apart += std::abs(le32At(ours, 4 * (4 * step + size_t(channel))) / ourTotal[size_t(channel)]
                              - le32At(real, 4 * (4 * step + size_t(channel))) / realTotal[size_t(channel)]);
        EXPECT_LT(apart, 0.12) << "count " << channel << " of each step differs from the real body's";
    }
    // Bytes that are no picture count nothing.
    const std::vector<uint8_t> none = histogramOf(recordsOf(PtpIpResponder::canonViewfinderData(liveViewJpeg)));
    ASSERT_EQ(none.size(), 4096u);
    EXPECT_EQ(std::count(none.begin(), none.end(), 0), 4096);
}

// What the body refuses, and with which code.
TEST_F(CanonTestCamera, RefusesWhatItDoesNotDo)
{
    expectRefused({
        {"the standard InitiateCapture, which the 60D does not list", 0x100E, {0, 0}, 0x2005},
        {"a Nikon operation", 0x90C0, {}, 0x2005},
        {"the storage info of a storage it has not", 0x9102, {0x00010001}, 0x2008},
        {"the end of a transfer it was not asked", 0x9117, {0x1234}, kInvalidHandle},
        {"a part of an object it has not", 0x9107, {0x1234, 0, 10}, kInvalidHandle},
        {"a PTP property it does not list", 0x1014, {0x5005}, 0x200A},
    });
    EXPECT_EQ(setProperty(0xD105, 1), 0x200F) << "the shooting mode is the dial's";
    EXPECT_EQ(setProperty(0xD103, 0x49), 0x2019) << "an ISO it does not offer: busy, as the 60D answers";
    EXPECT_EQ(setProperty(0xD1FF, 1), 0x200A) << "a property it has not";
}

#undef NEEDS_CAPTURES

} // namespace
