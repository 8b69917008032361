// Conversions of attribute and element text into numbers, flags and codes,
// the rule on required attributes, the defaults and the glue's stream hook.
#include "tests/gsoapreaders/ReadDocument.h"

#include <gtest/gtest.h>

namespace
{
// Owns one soap_cs context for the length of a scope. The two conversions below let a test use the
// object wherever the readers expect a soap_cs pointer.
class Ctx
{
public:
    explicit Ctx(bool strict = true)
        : m_ctx(soap_cs_new())
    {
        // The bit goes into mode because the tests call the conversion functions directly, without
        // soap_cs_begin_recv, which would set up mode from imode.
        if (strict)
            m_ctx->mode |= SOAP_XML_STRICT;
    }
    ~Ctx()
    {
        // soap_cs_end releases the data the context manages and must run while the context still
        // exists, so it comes before soap_cs_free.
        soap_cs_end(m_ctx);
        soap_cs_free(m_ctx);
    }
    soap_cs* operator->() const { return m_ctx; }
    operator soap_cs*() const { return m_ctx; }

private:
    soap_cs* m_ctx;
};
}  // namespace

TEST(GsoapReaderValues, SignedAndUnsigned32BitConversionsSaturate)
{
    // The value is compared in failing rows too, because the number read so far is stored even
    // when the text is refused: "7 " stores 7 and "0x10" stores 0, both with SOAP_TYPE.
    struct Case
    {
        const char* text;
        bool strict;
        int status;
        int32_t value;
    };
    // Digits are decimal whatever their prefix, so "0127" is 127 and not octal. A value past
    // either end is no error: 2147483648 becomes 2147483647 with SOAP_OK. Empty text and trailing
    // characters are refused under strict reading and accepted without it.
    const Case ints[] = {
        {"7", true, SOAP_OK, 7},
        {" 7", true, SOAP_OK, 7},
        {"+7", true, SOAP_OK, 7},
        {"-12", true, SOAP_OK, -12},
        {"0127", true, SOAP_OK, 127},
        {"2147483648", true, SOAP_OK, 2147483647},
        {"99999999999999999999999", true, SOAP_OK, 2147483647},
        {"-2147483649", true, SOAP_OK, INT32_MIN},
        {"7 ", true, SOAP_TYPE, 7},
        {"0x10", true, SOAP_TYPE, 0},
        {"", true, SOAP_TYPE, 0},
        {"  ", true, SOAP_TYPE, 0},
        {"-", true, SOAP_TYPE, 0},
        {"", false, SOAP_OK, 0},
        {"12x", false, SOAP_OK, 12},
    };
    for (const Case& c : ints)
    {
        SCOPED_TRACE(c.text);
        // A fresh context for each row, since an error stays in the context and would be returned
        // by the next conversion.
        Ctx ctx(c.strict);
        // No row expects -99, so a conversion that left the variable untouched would fail the
        // value check.
        int32_t v = -99;
        EXPECT_EQ(soap_cs_s2int(ctx, c.text, &v), c.status);
        EXPECT_EQ(v, c.value);
    }
    struct UCase
    {
        const char* text;
        int status;
        uint32_t value;
    };
    // A minus sign wraps the value modulo 2^32: "-1" gives 4294967295 and "-4294967295" gives 1.
    // Once the magnitude itself leaves 32 bits, as in "-4294967296", the result is the maximum
    // instead.
    const UCase uints[] = {
        {"4294967295", SOAP_OK, 4294967295u},
        {"4294967296", SOAP_OK, 4294967295u},
        {"-1", SOAP_OK, 4294967295u},
        {"-4294967295", SOAP_OK, 1u},
        {"-4294967296", SOAP_OK, 4294967295u},
        {"127", SOAP_OK, 127u},
        {"1.5", SOAP_TYPE, 1u},
        {"", SOAP_TYPE, 0u},
    };
    for (const UCase& c : uints)
    {
        SCOPED_TRACE(c.text);
        Ctx ctx;
        uint32_t v = 99;
        EXPECT_EQ(soap_cs_s2unsignedLong(ctx, c.text, &v), c.status);
        EXPECT_EQ(v, c.value);
        uint32_t w = 99;
        EXPECT_EQ(soap_cs_s2unsignedInt(ctx, c.text, &w), c.status);
        EXPECT_EQ(w, c.value);
    }
    // no text: nothing changes and a pending status is returned
    Ctx ctx;
    int32_t v = 5;
    ctx->error = SOAP_REQUIRED;
    EXPECT_EQ(soap_cs_s2int(ctx, nullptr, &v), SOAP_REQUIRED);
    // A good conversion does not clear an earlier error: 8 is stored, yet the status returned is
    // still SOAP_REQUIRED.
    EXPECT_EQ(soap_cs_s2int(ctx, "8", &v), SOAP_REQUIRED);
    EXPECT_EQ(v, 8);
}

TEST(GsoapReaderValues, ShortAndByteAreRangeChecked)
{
    Ctx lax(false);
    int16_t s = 0;
    // Unlike the 32-bit conversions, short and byte refuse a value out of range instead of
    // saturating: 40000 exceeds 32767 and gives SOAP_TYPE even without strict reading.
    EXPECT_EQ(soap_cs_s2short(lax, "40000", &s), SOAP_TYPE);
    // The error has to be reset by hand after an expected failure, or the next successful
    // conversion would return it again.
    lax->error = SOAP_OK;
    EXPECT_EQ(soap_cs_s2short(lax, "-32768", &s), SOAP_OK);
    EXPECT_EQ(s, -32768);
    EXPECT_EQ(soap_cs_s2short(lax, "", &s), SOAP_TYPE);  // also without strict reading
    lax->error = SOAP_OK;
    char b = 0;
    EXPECT_EQ(soap_cs_s2byte(lax, "-129", &b), SOAP_TYPE);
    lax->error = SOAP_OK;
    EXPECT_EQ(soap_cs_s2byte(lax, "-128", &b), SOAP_OK);
    EXPECT_EQ(b, -128);
    EXPECT_EQ(soap_cs_s2byte(lax, "1 ", &b), SOAP_TYPE);
}

TEST(GsoapReaderValues, BooleansAndEnumerationsTakeExactTexts)
{
    struct Case
    {
        const char* text;
        int status;
        bool value;
    };
    // Text other than the two lower-case words is read as a number that must be 0 or 1. That is
    // why "+1", "01" and " 1" pass, while " true" is neither an exact word nor a number.
    const Case bools[] = {
        {"true", SOAP_OK, true}, {"1", SOAP_OK, true},   {"+1", SOAP_OK, true},  {"01", SOAP_OK, true},
        {" 1", SOAP_OK, true},   {"false", SOAP_OK, false}, {"0", SOAP_OK, false}, {"TRUE", SOAP_TYPE, true},
        {"yes", SOAP_TYPE, true}, {"2", SOAP_TYPE, true},  {"-1", SOAP_TYPE, true}, {" true", SOAP_TYPE, true},
    };
    for (const Case& c : bools)
    {
        SCOPED_TRACE(c.text);
        Ctx ctx;
        bool v = true;
        // Rows that succeed start from the opposite value, which proves that the result was
        // written. Failing rows start from true and expect true, which proves that it was left
        // alone.
        if (c.status == SOAP_OK)
            v = !c.value;
        EXPECT_EQ(soap_cs_s2bool(ctx, c.text, &v), c.status);
        EXPECT_EQ(v, c.value);
    }
    Ctx ctx;
    bool v = false;
    ctx->error = SOAP_REQUIRED;  // "true"/"false" succeed whatever is pending; numbers do not
    EXPECT_EQ(soap_cs_s2bool(ctx, "true", &v), SOAP_OK);
    EXPECT_EQ(soap_cs_s2bool(ctx, "1", &v), SOAP_TYPE);

    Ctx e;
    ns2__blankMode m = (ns2__blankMode)0;
    EXPECT_EQ(soap_cs_s2ns2__blankMode(e, "finishplaylist", &m), SOAP_OK);
    EXPECT_EQ(m, 2);
    EXPECT_EQ(soap_cs_s2ns2__blankMode(e, "FinishPlaylist", &m), SOAP_TYPE);
    // The numeric code is not accepted as text, although 2 is the very value "finishplaylist"
    // yields. Neither refused text changes m.
    EXPECT_EQ(soap_cs_s2ns2__blankMode(e, "2", &m), SOAP_TYPE);
    EXPECT_EQ(m, 2);
    _ns4__altType_df df = (_ns4__altType_df)0;
    // Case matters for each enumeration by its own spelling: this one takes "True" with a capital,
    // where soap_cs_s2bool wants "true".
    EXPECT_EQ(soap_cs_s2_ns4__altType_df(e, "True", &df), SOAP_OK);
    EXPECT_EQ(df, 1);
    EXPECT_EQ(soap_cs_s2_ns4__altType_df(e, "false", &df), SOAP_TYPE);
    ns2__filePriority fp = (ns2__filePriority)0;
    // For an enumeration, null text returns SOAP_OK and leaves the value alone, even after the
    // refusals on this same context.
    EXPECT_EQ(soap_cs_s2ns2__filePriority(e, nullptr, &fp), SOAP_OK);
    EXPECT_EQ(fp, 0);
    ns2__dimmingModeType dm = (ns2__dimmingModeType)0;
    EXPECT_EQ(soap_cs_s2ns2__dimmingModeType(e, "manual", &dm), SOAP_OK);
    EXPECT_EQ(dm, 1);
}

TEST(GsoapReaderValues, RequiredAttributeRuleWithinOneElement)
{
    // missing "ufn": fine while only "fp" follows, refused when a text follows
    EXPECT_EQ(ReadSchedule(InSpan("<ns2:PlayFile fid=\"1\" fp=\"high\"><ns2:Meta name=\"a\" value=\"b\"/></ns2:PlayFile>"))
                  .Status(),
              SOAP_OK);
    EXPECT_EQ(ReadSchedule(InSpan("<ns2:PlayFile fid=\"1\" tdur=\"PT1S\"/>")).Status(), SOAP_REQUIRED);
    // missing "lid": "aeb" as a word is fine, as a number it reports the pending requirement as a bad text
    EXPECT_EQ(ReadSchedule(Schedule("<ns2:TimeSpan/><ns2:Lists><ns2:List aeb=\"true\"/></ns2:Lists>")).Status(),
              SOAP_OK);
    EXPECT_EQ(ReadSchedule(Schedule("<ns2:TimeSpan/><ns2:Lists><ns2:List aeb=\"0\" epr=\"x\"/></ns2:Lists>")).Status(),
              SOAP_REQUIRED);
    // missing "value" of the last pair: the pair is kept with an empty value
    ReadSchedule doc(InSpan("<ns2:Meta name=\"a\" value=\"1\"/><ns2:Meta name=\"b\"/>"));
    ASSERT_EQ(doc.Status(), SOAP_OK);
    // The body of the schedule is an array of choices; entry 0 is the TimeSpan that InSpan wraps
    // around its argument.
    ns2__TimeSpanType* ts =
        doc.Root()->union_ScheduleType.__union_ScheduleType_.__union_ScheduleType_[0].union_ScheduleType_.ns2__TimeSpan;
    ASSERT_EQ(ts->ns2__Meta.size(), 2u);
    EXPECT_EQ(ts->ns2__Meta[1]->value, "");
    // zones root without allZonesIncluded and without versions is read
    ReadZones z("<ns3:Zones " NS3_DECL "/>");
    ASSERT_EQ(z.Status(), SOAP_OK);
    EXPECT_FALSE(z.Root()->allZonesIncluded);
}

TEST(GsoapReaderValues, AttributesAreTakenByTheirWholeName)
{
    // a prefixed attribute does not stand for the plain one of its local name,
    // neither for a required one nor for optional ones; on a tag with more
    // attributes than a reader takes at once the same holds
    EXPECT_EQ(ReadSchedule(InSpan("<ns2:PlayFile ns2:fid=\"1\" ufn=\"a\"/>")).Status(), SOAP_REQUIRED);
    const char* few = "<ns2:PlayFile fid=\"1\" ufn=\"a\" ns2:dur=\"PT1S\" ns2:tp=\"5\" tn=\"b\"/>";
    // Twelve attributes against five in the short tag. The plain tn stands behind the prefixed
    // ones in both, so it also shows that reading goes on past an attribute that was not taken.
    const char* many = "<ns2:PlayFile fid=\"1\" ufn=\"a\" ns2:dur=\"PT1S\" ns2:tp=\"5\" tn=\"b\" fs=\"1\" fh=\"h\""
                       " ap=\"p\" plid=\"l\" mle=\"m\" tdir=\"d\" eid=\"e\"/>";
    for (const char* element : {few, many})
    {
        SCOPED_TRACE(element);
        ReadSchedule doc(InSpan(element));
        ASSERT_EQ(doc.Status(), SOAP_OK);
        ns2__TimeSpanType* ts =
            doc.Root()->union_ScheduleType.__union_ScheduleType_.__union_ScheduleType_[0].union_ScheduleType_.ns2__TimeSpan;
        ASSERT_EQ(ts->__size_ActivationBaseType_sequence, 1);
        ns2__PlayFileType* pf = ts->__ActivationBaseType_sequence[0].union_ActivationBaseType.ns2__PlayFile;
        ASSERT_TRUE(pf);
        EXPECT_EQ(pf->ufn, "a");
        // Optional attributes are held by pointer, and null means absent. The required ufn is held
        // by value, so it needs no such test.
        EXPECT_EQ(pf->dur, nullptr);
        EXPECT_EQ(pf->tp, nullptr);
        ASSERT_TRUE(pf->tn);
        EXPECT_EQ(*pf->tn, "b");
    }
}

TEST(GsoapReaderValues, ElementReadersOfValues)
{
    // top-level value elements after the root reach the value readers by xsi:type
    struct Case
    {
        const char* element;
        int status;
    };
    // Element text is more lenient about blanks than the plain conversion: " 42 " is accepted
    // here, while "7 " is refused by soap_cs_s2int. A nil int gives SOAP_NULL, whereas a nil
    // string is fine.
    const Case cases[] = {
        {"<v xsi:type=\"xsd:int\"> 42 </v>", SOAP_OK},
        {"<v xsi:type=\"xsd:int\">4x</v>", SOAP_TYPE},
        {"<v xsi:type=\"xsd:int\"/>", SOAP_TYPE},
        {"<v xsi:type=\"xsd:int\" xsi:nil=\"true\"/>", SOAP_NULL},
        {"<v xsi:type=\"xsd:short\">40000</v>", SOAP_TYPE},
        {"<v xsi:type=\"xsd:boolean\">1</v>", SOAP_OK},
        {"<v xsi:type=\"xsd:boolean\">yes</v>", SOAP_TYPE},
        {"<v xsi:type=\"ns2:blankMode\">standby</v>", SOAP_OK},
        {"<v xsi:type=\"ns2:blankMode\">Standby</v>", SOAP_TYPE},
        {"<v xsi:type=\"xsd:string\" xsi:nil=\"true\"/>", SOAP_OK},
        {"<ns2:idType>abc</ns2:idType>", SOAP_OK},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.element);
        std::string element = c.element;
        // The element follows the root's end tag, so the root's namespace declarations are out of
        // scope and it needs its own. They go in right after the tag name, at the first blank or,
        // for "<ns2:idType>", at the closing bracket.
        element.insert(element.find_first_of(" >"), " " NS2_DECL " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"");
        ReadSchedule doc(Schedule("<ns2:TimeSpan/>") + element);
        EXPECT_EQ(doc.Status(), c.status);
    }
}

TEST(GsoapReaderValues, DefaultsBeforeReading)
{
    Ctx ctx;
    ns2__SubSlotType ss;
    ss.soap_cs_default(ctx);
    // These three masks default to all bits set, not to zero: 7 bits give 127, 31 bits give
    // 0x7FFFFFFF and 12 bits give 4095.
    EXPECT_EQ(ss.dow, 127u);
    EXPECT_EQ(ss.dom, 0x7FFFFFFFu);
    EXPECT_EQ(ss.moy, 4095u);
    EXPECT_EQ(ss.tp, nullptr);
    // The qualified name reaches the tp of the base class, so the default of the base part is
    // checked as well.
    EXPECT_EQ(ss.ns2__TimeSpanType::tp, nullptr);
    EXPECT_EQ(ss.__size_ActivationBaseType_sequence, 0);
    EXPECT_EQ(ss.soap, (soap_cs*)ctx);
    ns2__BlankType blank;
    blank.soap_cs_default(ctx);
    EXPECT_EQ(blank.mode, nullptr);
    ns2__DeleteFileType del;
    del.soap_cs_default(ctx);
    EXPECT_EQ(del.fid, nullptr);
    ns2__StopFileType stop;
    stop.soap_cs_default(ctx);
    EXPECT_EQ(stop.fid, 0u);
    ns4__altType alt;
    alt.soap_cs_default(ctx);
    EXPECT_EQ(alt.df, 0);
    ns2__ListType list;
    // The list is filled first so that the default has something to undo. A capacity of 0 means
    // the vector's storage was released; clear() alone would keep room for the three entries.
    list.aeb = true;
    list.ns2__Meta.resize(3);
    list.soap_cs_default(ctx);
    EXPECT_FALSE(list.aeb);
    EXPECT_TRUE(list.ns2__Meta.empty());
    EXPECT_EQ(list.ns2__Meta.capacity(), 0u);
    ns2__NameValuePairType meta, property;
    meta.name = "x";
    soap_cs_default__ns2__Meta(ctx, &meta);
    soap_cs_default__ns2__Property(ctx, &property);
    EXPECT_EQ(meta.name, property.name);
    EXPECT_EQ(meta.soap, property.soap);
}

TEST(GsoapReaderValues, StreamHookReadsTheAttachedStream)
{
    Ctx ctx;
    char buf[8];
    EXPECT_EQ(ktwb_stream_recv(ctx, buf, sizeof buf), 0u);  // no stream: end of input
    std::istringstream is("abcdefghij");
    ctx->is = &is;
    // Ten characters through a buffer of eight arrive as 8, then 2, then 0 at the end of the
    // stream.
    EXPECT_EQ(ktwb_stream_recv(ctx, buf, sizeof buf), 8u);
    EXPECT_EQ(ktwb_stream_recv(ctx, buf, sizeof buf), 2u);
    EXPECT_EQ(ktwb_stream_recv(ctx, buf, sizeof buf), 0u);
    // The stream was declared after ctx and is destroyed before it, so it is detached here and the
    // context's destructor does not meet a dangling pointer.
    ctx->is = nullptr;

    // a context without a stream fails to read with end of input
    soap_cs* c = soap_cs_new();
    ktwb_finish_init(c);
    // Here the flag belongs in imode, because soap_cs_begin_recv takes the mode for reading from
    // it.
    c->imode |= SOAP_XML_STRICT;
    EXPECT_EQ(soap_cs_begin_recv(c), SOAP_EOF);
    soap_cs_end(c);
    soap_cs_free(c);
}
