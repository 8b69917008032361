// Texts of the diagnostics upload on their own: the commands read from a
// poll reply, the record of each width code and the configuration dataset
// with its secrets left out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "services/CDiagScheduleEntry.h"
#include "services/CUseDiagRdCmd.h"
#include "services/CUseDiagWrCmd.h"
#include "services/DiagDataset.h"
#include "tests/system/FactoryConfigGolden.h"
#include "tests/system/SystemTestEnv.h"

namespace {

// An expat attribute list from alternating names and values.
struct Attributes {
    explicit Attributes(std::vector<std::string> texts) : m_Texts(std::move(texts))
    {
        for (const std::string& t : m_Texts)
            m_List.push_back(t.c_str());
        m_List.push_back(nullptr);
    }
    const char** Get() { return m_List.data(); }
    std::vector<std::string> m_Texts;
    std::vector<const char*> m_List;
};

struct ReadCase {
    std::vector<std::string> attributes;
    uint32_t id;
    unsigned deviceType, group, item, width;
};

TEST(DiagCommands, ReadCommandAttributes)
{
    const ReadCase cases[] = {
        {{"CLID", "7", "HT", "20", "GT", "1", "CMDID", "3", "RT", "12"}, 7, 20, 1, 3, 12},
        // "CID" and "PT" are known and ignored; a longer name counts as its keyword.
        {{"CID", "99", "PT", "5", "HTX", "4", "GTY", "2", "CLIDS", "8"}, 8, 4, 2, 0, 0},
        // Each value is cut to its field's width; a negative id wraps.
        {{"CLID", "-1", "HT", "300", "CMDID", "70000", "RT", "-2"}, 0xFFFFFFFFu, 44, 0, 4464, 254},
        // Leading blanks and a sign as atoi reads them; text reads as 0.
        {{"CLID", "  +12abc", "HT", "x"}, 12, 0, 0, 0, 0},
        // An unknown name moves the walk on by one: its value is tried as
        // a name and takes the next text as its own value.
        {{"X", "HT", "GT", "5"}, 0, 0, 0, 0, 0},
        {{"X", "CLID", "HT", "5"}, 0, 0, 0, 0, 0},
        // A known name as the very last text has no value: the walk ends.
        {{"X", "CLID"}, 0, 0, 0, 0, 0},
        {{"Z", "z", "RT", "16"}, 0, 0, 0, 0, 16},
    };
    for (const ReadCase& c : cases) {
        Attributes atts(c.attributes);
        CDiagScheduleEntry entry;
        entry.m_bRead = 0;
        entry.m_nItem = 77;
        strcpy(entry.m_szParameter, "old");
        CUseDiagRdCmd reader;
        EXPECT_EQ(reader.Use(entry, atts.Get()), 1);
        SCOPED_TRACE(c.attributes.front() + "=" + c.attributes.back());
        EXPECT_EQ(entry.m_bRead, 1);
        EXPECT_EQ(entry.m_bEmpty, 1);  // cleared; the schedule marks its copy in use
        EXPECT_EQ(entry.m_nCommandId, c.id);
        EXPECT_EQ(entry.m_nDeviceType, c.deviceType);
        EXPECT_EQ(entry.m_nGroup, c.group);
        EXPECT_EQ(entry.m_nItem, c.item);
        EXPECT_EQ(entry.m_nWidth, c.width);
        EXPECT_STREQ(entry.m_szParameter, "");
    }
}

TEST(DiagCommands, WriteCommandAttributesAndParameterLimit)
{
    const std::string fits(159, 'p');
    const std::string tooLong(160, 'q');
    struct Case {
        std::vector<std::string> attributes;
        uint32_t id;
        unsigned deviceType, item;
        std::string parameter;
    } cases[] = {
        {{"WCID", "41", "HT", "17", "GT", "0", "CMDID", "56", "RT", "9", "PRMS", "3"}, 41, 17, 56, "3"},
        {{"WCID", "1", "PRMS", fits}, 1, 0, 0, fits},
        {{"WCID", "2", "PRMS", tooLong}, 2, 0, 0, ""},
        // "CLID" is not a write command's id.
        {{"CLID", "5", "CID", "6", "CMDID", "23"}, 0, 0, 23, ""},
    };
    for (const Case& c : cases) {
        Attributes atts(c.attributes);
        CDiagScheduleEntry entry;
        CUseDiagWrCmd writer;
        EXPECT_EQ(writer.Use(entry, atts.Get()), 1);
        EXPECT_EQ(entry.m_bRead, 0);
        EXPECT_EQ(entry.m_nCommandId, c.id);
        EXPECT_EQ(entry.m_nDeviceType, c.deviceType);
        EXPECT_EQ(entry.m_nItem, c.item);
        EXPECT_EQ(std::string(entry.m_szParameter), c.parameter);
    }
}

std::string Record(uint32_t id, uint8_t width, const std::vector<unsigned char>& value, uint8_t rc = 0)
{
    char out[DIAG_RECORD_SIZE];
    const size_t n = DiagValueRecord(out, sizeof out, id, width, value.data(), value.size(), rc);
    EXPECT_EQ(n, strlen(out));
    return out;
}

TEST(DiagValueRecords, EachWidthCode)
{
    const float f = 21.5f;
    uint32_t bits;
    memcpy(&bits, &f, 4);
    const std::vector<unsigned char> floatBytes = {uint8_t(bits >> 24), uint8_t(bits >> 16), uint8_t(bits >> 8),
                                                   uint8_t(bits)};
    struct Case {
        uint32_t id;
        uint8_t width;
        std::vector<unsigned char> value;
        uint8_t rc;
        std::string cv;
    } cases[] = {
        {7, 9, {0xFE}, 0, "254"},
        {7, 10, {0xFF, 0xFE}, 3, "65534"},
        {7, 12, {0xFF, 0xFF, 0xFF, 0xFE}, 255, "4294967294"},
        {7, 48, {0xFF, 0xFF, 0xFF, 0xFF}, 0, "4294967295"},
        {7, 49, {0x80}, 0, "-128"},
        {7, 50, {0xFF, 0xFE}, 0, "-2"},
        {7, 51, {0x80, 0, 0, 0}, 0, "-2147483648"},
        {7, 8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, "18446744073709551615"},
        {7, 8, {0, 0, 0, 1, 0, 0, 0, 0}, 0, "4294967296"},
        {7, 8, {0, 0, 0, 0, 0, 0, 0, 0}, 0, "0"},
        {7, 16, floatBytes, 0, "21.500000"},
        {0x80000000u, 32, {'K', 'T', '4', 0, 'x'}, 1, "KT4"},
        // Text that would break the attribute is escaped.
        {9, 32, {'a', '"', '<', '&', '>', 0x07, 'b', 0}, 0, "a&quot;&lt;&amp;&gt;&#7;b"},
    };
    for (const Case& c : cases) {
        const std::string expect = "<CLID val=\"" + std::to_string(int32_t(c.id)) + "\" cv=\"" + c.cv + "\" rc=\"" +
                                   std::to_string(c.rc) + "\"/>\r\n";
        EXPECT_EQ(Record(c.id, c.width, c.value, c.rc), expect) << int(c.width);
    }
    // Width codes without a record append nothing.
    for (uint8_t width : {0, 1, 11, 17, 33, 52, 255})
        EXPECT_EQ(Record(1, width, {1, 2, 3, 4}), "");
}

TEST(DiagValueRecords, LongTextIsCutAndStaysWellFormed)
{
    std::vector<unsigned char> text(600, '&');
    text.push_back(0);
    const std::string record = Record(2147483647, 32, text, 200);
    EXPECT_LT(record.size(), size_t(DIAG_RECORD_SIZE));
    EXPECT_EQ(record.substr(record.size() - 14), "\" rc=\"200\"/>\r\n");
    EXPECT_TRUE(XmlWellFormed(record));
    // A text without its terminator ends at the value's size.
    EXPECT_EQ(Record(1, 32, {'a', 'b'}), "<CLID val=\"1\" cv=\"ab\" rc=\"0\"/>\r\n");
}

std::string WithoutSecrets(const std::string& config)
{
    std::vector<char> out(config.size() + 16);
    size_t n = 0;
    EXPECT_EQ(DiagConfigWithoutSecrets(reinterpret_cast<const unsigned char*>(config.data()), config.size(),
                                       out.data(), out.size(), &n),
              1);
    return std::string(out.data(), n);
}

TEST(DiagConfigDataset, SecretsLeftOut)
{
    const std::string tail = "<DIM ld=\"OFF\"/>\r\n</CFG>";
    struct Case {
        std::string in, out;
    } cases[] = {
        // One empty-element tag goes exactly.
        {"<CFG>\r\n<SCRTY user=\"op\" pswrd=\"p&lt;w\" auth=\"ON\"/>\r\n" + tail, "<CFG>\r\n\r\n" + tail},
        // An element with content goes up to its own end tag.
        {"<CFG><SCRTY user=\"A\" pswrd=\"x\" auth=\"OFF\"></SCRTY>" + tail, "<CFG>" + tail},
        // A nested empty element no longer ends the omission early.
        {"<CFG><SCRTY pswrd=\"s\"><KEY v=\"k\"/><MORE>t</MORE></SCRTY>" + tail, "<CFG>" + tail},
        // A ">" or "/>" inside a quoted value does not end the tag.
        {"<CFG><SCRTY pswrd=\"a/>b\"/>" + tail, "<CFG>" + tail},
        // Without its end the omission runs to the end.
        {"<CFG><SCRTY pswrd=\"s\">open and never closed " + tail, "<CFG>"},
        // In the last 10 bytes nothing is looked for.
        {"<CFG>x<SCRTY/>", "<CFG>x<SCRTY/>"},
        // The dynamic-DNS password goes out empty, the rest of the tag stays.
        {"<CFG><DYNDNS host=\"h\" user=\"u\" pswrd=\"pw\" router=\"ON\"/>" + tail,
         "<CFG><DYNDNS host=\"h\" user=\"u\" pswrd=\"\" router=\"ON\"/>" + tail},
        {"<CFG><DYNDNS pswrd = 'a\"b' host=\"pswrd='z'\"></DYNDNS>" + tail,
         "<CFG><DYNDNS pswrd = '' host=\"pswrd='z'\"></DYNDNS>" + tail},
        {"<CFG><DYNDNSX pswrd=\"kept\"/>" + tail, "<CFG><DYNDNSX pswrd=\"kept\"/>" + tail},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WithoutSecrets(c.in), c.out) << c.in;
}

TEST(DiagConfigDataset, FactoryConfigurationAndLimits)
{
    const std::string config = FactoryGolden();
    std::vector<char> out(20000);
    const size_t n = DiagConfigDataset(reinterpret_cast<const unsigned char*>(config.data()), config.size(), false,
                                       out.data(), out.size());
    const std::string dataset(out.data(), n);
    EXPECT_EQ(dataset.find("<PollRequestDataset>\r\n<CFG "), 0u);
    EXPECT_EQ(dataset.find("SCRTY"), std::string::npos);
    EXPECT_NE(dataset.find("</CFG><DCCMPS CNM=\"Helvox1\" DESC=\"DRAV\" HL=\"101, 802, 1004\" />\r\n"
                           "</PollRequestDataset>\r\n"),
              std::string::npos);
    EXPECT_TRUE(XmlWellFormed(dataset));
    const size_t line = DiagConfigDataset(reinterpret_cast<const unsigned char*>(config.data()), config.size(), true,
                                          out.data(), out.size());
    EXPECT_NE(std::string(out.data(), line).find("DESC=\"DRAV\" HL=\"1004\" />"), std::string::npos);

    // A dataset that does not fit its buffer is not built at all.
    std::vector<char> small(n);
    EXPECT_EQ(DiagConfigDataset(reinterpret_cast<const unsigned char*>(config.data()), config.size(), false,
                                small.data(), small.size()),
              0u);
    EXPECT_EQ(small[0], '\0');
    std::vector<char> exact(n + 1);
    EXPECT_EQ(DiagConfigDataset(reinterpret_cast<const unsigned char*>(config.data()), config.size(), false,
                                exact.data(), exact.size()),
              n);
}

}  // namespace
