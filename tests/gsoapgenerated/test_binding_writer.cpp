// The writer side: what each class writes, the dispatchers, and the round
// trip of realistic documents (written, checked by xmllint, read back by
// the readers and compared member by member).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "BindingCompare.h"
#include "BindingTestSupport.h"

namespace {

// ------------------------------------------------------------ building blocks
// Optional values live in the context that holds the document, as the
// readers make them.
struct Builder
{
    // Borrowed, not owned. Whoever makes the Builder releases the context, and only after the last
    // use of the objects built from it.
    soap_cs* ctx;

    // Makes a fresh string on each call, so no two members share one. The text must not be null,
    // because it is assigned to a std::string.
    std::string* S(const char* text)
    {
        std::string* s = soap_cs_new_std__string(ctx);
        *s = text;
        return s;
    }
    // Copies a plain value into context memory, for optional members that are pointers where null
    // means absent.
    template <class T>
    T* V(T value)
    {
        // The memory is raw and the value is assigned without constructing it, so T has to be a
        // trivial type such as int, bool, short or an enum. Strings go through S instead.
        T* p = static_cast<T*>(soap_cs_malloc(ctx, sizeof(T)));
        *p = value;
        return p;
    }
    // T is deduced from the creator function, so callers pass only the function's name and get
    // back the exact derived pointer type.
    template <class T>
    T* New(T* (*creator)(soap_cs*, int))
    {
        // In gSOAP a negative count asks for one object, not an array.
        T* p = creator(ctx, -1);
        p->soap_cs_default(ctx);
        return p;
    }
    ns2__NameValuePairType* Pair(const char* name, const char* value)
    {
        ns2__NameValuePairType* p = New(soap_cs_new_ns2__NameValuePairType);
        p->name = name;
        p->value = value;
        return p;
    }
    // Item appears only in the return type, so callers must name it. The caller also has to store
    // n in the matching size member, because the run does not carry its length.
    template <class Item>
    Item* Run(int n)
    {
        // runs live in the context's memory, as the readers build them
        Item* items = static_cast<Item*>(soap_cs_malloc(ctx, n * sizeof(Item)));
        // Placement new starts the lifetime of each item in the raw memory, so that the
        // constructor has run before FillRun or a caller sets its members.
        for (int i = 0; i < n; i++)
            new (&items[i]) Item;
        return items;
    }
};

// One item of each of the fourteen kinds of a list or activation run.
template <class Item, class Union>
void FillRun(Builder& b, Item* items, int Item::*sel, Union Item::*un, const char* listId)
{
    // The two run types name their selector and union differently, so both come in as pointers to
    // members and one body serves both. The items array must hold at least 14 constructed
    // elements.
    ns2__FrequencyType* f = b.New(soap_cs_new_ns2__FrequencyType);
    f->interval = b.S("3");
    f->ttl = b.S("PT1H");
    f->aid = b.S("freq");
    ns2__CommTimeoutType* ct = b.New(soap_cs_new_ns2__CommTimeoutType);
    ct->interval = b.S("10");
    ns2__InputType* in = b.New(soap_cs_new_ns2__InputType);
    in->low = b.V<int>(-5);
    in->high = b.V<int>(40);
    in->port = b.S("temp");
    in->excl = b.V<bool>(true);
    ns2__TimeSpanType* ts = b.New(soap_cs_new_ns2__TimeSpanType);
    ts->sdt = b.S("2026-01-01T00:00:00");
    ts->edt = b.S("2026-12-31T23:59:59");
    ts->tp = b.V<int>(7);
    // Bits 1 to 5, which is 62 in decimal. The zero set for dom on the next line is still written,
    // since the masks are written whatever their value.
    ts->dow = 0x3E;
    ts->dom = 0;
    ns2__TimeBlockType* tb = b.New(soap_cs_new_ns2__TimeBlockType);
    tb->sd = b.S("2026-02-01");
    tb->st = b.S("08:00:00");
    tb->et = b.S("18:00:00");
    tb->moy = 0x0F0;
    ns2__BlankType* bl = b.New(soap_cs_new_ns2__BlankType);
    bl->pri = b.V<uint32_t>(4);
    bl->mode = b.V(ns2__blankMode__standby);
    bl->cpl = b.V<bool>(false);
    bl->eid = b.S("blank-1");
    ns2__PlayFileType* pf = b.New(soap_cs_new_ns2__PlayFileType);
    // Above 2147483647, so the round trip fails if the number passes through a signed 32-bit type
    // on the way out or back.
    pf->fid = 4000000000u;
    // The ampersand and angle brackets have to be escaped in an attribute value. The quotes in
    // plid and the ampersand in mle below test the same for other members.
    pf->ufn = "clip & <title>.avi";
    pf->fs = b.V<uint32_t>(123456);
    pf->fh = b.S("ABCDEF0123");
    pf->dur = b.S("PT30S");
    pf->ap = b.S("high");
    pf->nrt = b.V<uint32_t>(2);
    pf->plid = b.S("PL\"7\"");
    pf->fp = b.V(ns2__filePriority__medium);
    pf->edt = b.S("2027-01-01T00:00:00");
    pf->mle = b.S("http://example.org/m?a=1&b=2");
    pf->tp = b.V<int>(3);
    pf->tn = b.S("wipe");
    pf->tdir = b.S("left");
    pf->tdur = b.S("PT1S");
    pf->eid = b.S("pf-1");
    pf->ns2__Default = b.New(soap_cs_new_ns2__TimeBlockType);
    ns2__DimmingType* dm = b.New(soap_cs_new_ns2__DimmingType);
    dm->mode = b.V(ns2__dimmingModeType__manual);
    dm->value = b.V<uint32_t>(55);
    ns2__ListRefType* lr = b.New(soap_cs_new_ns2__ListRefType);
    // The caller picks the list: the run inside L1 refers to L2, and the activation run in the
    // time span refers to L1.
    lr->lid = listId;
    ns2__VideoInputType* vi = b.New(soap_cs_new_ns2__VideoInputType);
    vi->src = "DVI";
    ns2__AudioInputType* ai = b.New(soap_cs_new_ns2__AudioInputType);
    ai->src = "line";
    ns2__StopFileType* sf = b.New(soap_cs_new_ns2__StopFileType);
    sf->plid = b.S("PL7");
    // A plain number, unlike the pointer fid of the delete item below, so zero cannot stand for
    // absent and is written as such.
    sf->fid = 0;
    ns2__DeleteFileType* df = b.New(soap_cs_new_ns2__DeleteFileType);
    df->fid = b.V<uint32_t>(17);
    ns2__OutputType* out = b.New(soap_cs_new_ns2__OutputType);
    out->port = b.S("relay1");
    out->on = b.S("PT10S");
    out->off = b.S("PT20S");
    // The order fixes the meaning: the selector is the index plus one. The play file at index 6
    // gets selector 7, the same number BuildAdSchedule sets by hand. Swapping two entries would
    // make the writer treat an object as the wrong class.
    void* objects[14] = {f, ct, in, ts, tb, bl, pf, dm, lr, vi, ai, sf, df, out};
    for (int i = 0; i < 14; i++)
    {
        items[i].*sel = i + 1;
        // every member of the union is a pointer at the same place
        *reinterpret_cast<void**>(&(items[i].*un)) = objects[i];
    }
}

// A list-based schedule with all fourteen run kinds in a list and in an
// activation, derived classes through xsi:type, Meta and Properties.
ns2__ScheduleType* BuildListSchedule(Builder& b)
{
    // The root comes from plain new, so the caller deletes it, while what it points to belongs to
    // the context.
    ns2__ScheduleType* root = new ns2__ScheduleType;
    root->soap_cs_default(b.ctx);
    root->ver = b.S("1.4");
    root->scf = b.V<int>(12);
    root->pcf = b.V<int>(-3);
    root->ns2__Meta.push_back(b.Pair("ScheduleUpdateMergeOption", "clear"));
    root->ns2__Meta.push_back(b.Pair("Author", "<ops> & \"co\""));
    root->ns2__Properties = b.New(soap_cs_new_ns2__PropertiesType);
    root->ns2__Properties->ns2__Property.push_back(b.Pair("Brightness", "80"));

    ns2__ListsType* lists = b.New(soap_cs_new_ns2__ListsType);
    ns2__ListType* list = b.New(soap_cs_new_ns2__ListType);
    list->lid = "L1";
    list->epr = b.S("2");
    list->aeb = true;
    list->tag = b.S("morning");
    // The count, the size passed to Run and the 14 items FillRun writes have to agree, since the
    // writer walks the run by this count.
    list->__size_ListType_sequence = 14;
    list->__ListType_sequence = b.Run<__ns2__ListType_sequence>(14);
    FillRun(b, list->__ListType_sequence, &__ns2__ListType_sequence::__union_ListType,
            &__ns2__ListType_sequence::union_ListType, "L2");
    // An object of the base class itself, with no derived type. It does not go through New, so it
    // needs its own call to soap_cs_default.
    list->ns2__Default = soap_cs_instantiate_ns2__ActivationBaseType(b.ctx, -1, nullptr, nullptr, nullptr);
    list->ns2__Default->soap_cs_default(b.ctx);
    ns2__ListType* empty = b.New(soap_cs_new_ns2__ListType);
    // The target of the list reference inside L1, and also the case of a list with no run.
    empty->lid = "L2";
    lists->ns2__List = {list, empty};
    root->ns2__Lists = lists;

    // the top-level run: a time span holding an activation run of all
    // fourteen kinds, then a frequency that is a comm time-out by xsi:type
    ns2__TimeSpanType* span = b.New(soap_cs_new_ns2__TimeSpanType);
    span->aid = b.S("span");
    span->__size_ActivationBaseType_sequence = 14;
    span->__ActivationBaseType_sequence = b.Run<__ns2__ActivationBaseType_sequence>(14);
    FillRun(b, span->__ActivationBaseType_sequence, &__ns2__ActivationBaseType_sequence::__union_ActivationBaseType,
            &__ns2__ActivationBaseType_sequence::union_ActivationBaseType, "L1");
    // Stored below in a union member of the base type Frequency. Only the xsi:type in the output
    // can tell the reader to build the derived class again.
    ns2__CommTimeoutType* ct = b.New(soap_cs_new_ns2__CommTimeoutType);
    ct->ttl = b.S("PT2M");
    __ns2__union_ScheduleType_* items = b.Run<__ns2__union_ScheduleType_>(2);
    // The same numbering as in FillRun: 4 for a time span and 1 for a frequency.
    items[0].__union_ScheduleType_ = 4;
    items[0].union_ScheduleType_.ns2__TimeSpan = span;
    items[1].__union_ScheduleType_ = 1;
    items[1].union_ScheduleType_.ns2__Frequency = ct;
    // This 2 is a selector that picks the run instead of the ad time blocks, which are 1. The 2 on
    // the next line is the number of items in that run.
    root->__union_ScheduleType = 2;
    root->union_ScheduleType.__union_ScheduleType_.__size_union_ScheduleType_ = 2;
    root->union_ScheduleType.__union_ScheduleType_.__union_ScheduleType_ = items;

    ns2__SubSlotType* dflt = b.New(soap_cs_new_ns2__SubSlotType);  // a "ns2:Default" of derived class
    dflt->sid = "d";
    dflt->exp = 1;
    root->ns2__Default = dflt;
    ns2__MinHoldTimeType* hold = b.New(soap_cs_new_ns2__MinHoldTimeType);
    hold->dur = "PT5S";
    hold->tp = b.V<int>(10000);
    root->ns2__MinHoldTime = hold;
    return root;
}

// An advertising schedule: ad time blocks with slots and sub-slots.
ns2__ScheduleType* BuildAdSchedule(Builder& b)
{
    // As in BuildListSchedule, the caller deletes the root and the context keeps the rest. The
    // loops make 2 blocks with 2 slots of 2 sub-slots, 8 sub-slots in all, with repeated sids.
    ns2__ScheduleType* root = new ns2__ScheduleType;
    root->soap_cs_default(b.ctx);
    // The union can hold only a pointer to the vector, so the vector itself is made in the context
    // too.
    std::vector<ns2__AdTimeBlockType*>* blocks = soap_cs_new_std__vectorTemplateOfPointerTons2__AdTimeBlockType(b.ctx);
    for (int k = 0; k < 2; k++)
    {
        ns2__AdTimeBlockType* atb = b.New(soap_cs_new_ns2__AdTimeBlockType);
        atb->msd = "PT15M";
        atb->atbid = k == 0 ? "ATB1" : "ATB2";
        atb->sd = b.S("2026-03-01");
        atb->ed = b.S("2026-03-31");
        atb->st = b.S("06:00:00");
        atb->et = b.S("22:00:00");
        atb->tp = b.V<int>(k);
        // Bits 0 and 6, or 65 in decimal.
        atb->dow = 0x41;
        for (int s = 0; s < 2; s++)
        {
            ns2__SlotType* slot = b.New(soap_cs_new_ns2__SlotType);
            slot->sid = s == 0 ? "S1" : "S2";
            slot->exp = 4 + s;
            for (int u = 0; u < 2; u++)
            {
                ns2__SubSlotType* sub = b.New(soap_cs_new_ns2__SubSlotType);
                sub->sid = u == 0 ? "SS1" : "SS2";
                sub->exp = 2;
                sub->pct = b.S(u == 0 ? "62.5" : "37.5");
                sub->tp = b.V<int>(5);
                sub->sdt = b.S("2026-03-01T00:00:00");
                sub->__size_ActivationBaseType_sequence = 1;
                sub->__ActivationBaseType_sequence = b.Run<__ns2__ActivationBaseType_sequence>(1);
                ns2__PlayFileType* pf = b.New(soap_cs_new_ns2__PlayFileType);
                pf->fid = 100 + u;
                pf->ufn = "ad.png";
                // Selector 7 is the play file, and the union member set on the next line has to
                // match it.
                sub->__ActivationBaseType_sequence[0].__union_ActivationBaseType = 7;
                sub->__ActivationBaseType_sequence[0].union_ActivationBaseType.ns2__PlayFile = pf;
                slot->ns2__SubSlot.push_back(sub);
            }
            atb->ns2__Slot.push_back(slot);
        }
        blocks->push_back(atb);
    }
    // Selector 1 and the vector pointer belong together. With selector 2 the writer would read the
    // same union as a sized run.
    root->__union_ScheduleType = 1;
    root->union_ScheduleType.ns2__AdTimeBlock = blocks;
    return root;
}

// Covers members that hold XML as text. The caller deletes the root, and the context owns the
// zones, pairs and optional values.
ns3__ZonesType* BuildZones(Builder& b)
{
    ns3__ZonesType* root = new ns3__ZonesType;
    root->soap_cs_default(b.ctx);
    root->allZonesIncluded = true;
    root->propertiesVersion = b.V<int>(4);
    root->interruptScheduleVersion = b.V<int>(9);
    root->ns2__Meta.push_back(b.Pair("Site", "Lobby"));
    root->ns2__Properties = b.New(soap_cs_new_ns2__PropertiesType);
    for (int z = 0; z < 2; z++)
    {
        ns3__ZoneType* zone = b.New(soap_cs_new_ns3__ZoneType);
        zone->id = z == 0 ? "1" : "2";
        // A whole schedule kept as a string. The writer escapes its markup, so the reader gets
        // text back and not child elements.
        zone->__item = "<ns2:Schedule xmlns:ns2=\"" SOAP_CS_NS_SCHEDULE "\" ver=\"1.4\"><ns2:TimeSpan/></ns2:Schedule>";
        root->ns3__Zone.push_back(zone);
    }
    ns3__InterruptType* intr = b.New(soap_cs_new_ns3__InterruptType);
    intr->zoneId = b.S("1");
    // The text already contains an entity. Its ampersand has to be escaped once more on output, or
    // the reader would return a bare ampersand and the comparison would fail.
    intr->__item = "<interrupt a=\"1\">&amp;</interrupt>";
    root->ns3__Interrupt.push_back(intr);
    root->ns3__FileUpdates = b.New(soap_cs_new_ns3__FileUpdatesType);
    root->ns3__FileUpdates->__item = "file1.png;file2.png";
    return root;
}

// Uses values at the edges of their types, such as -128 and 2147483647, and puts a full alert next
// to a sparse one. The caller deletes the root.
ns4__GetAlertsResponseType* BuildAlerts(Builder& b)
{
    ns4__GetAlertsResponseType* root = new ns4__GetAlertsResponseType;
    root->soap_cs_default(b.ctx);
    root->gdt = b.S("2026-12-13T07:00:00");
    ns4__altType* alt = b.New(soap_cs_new_ns4__altType);
    alt->sd = "2026-12-13T08:00:00";
    alt->ri = b.V<short>(-300);
    alt->rdur = b.S("PT1H");
    alt->pid = 12;
    alt->edur = b.S("PT2H");
    alt->ed = "2026-12-14T08:00:00";
    alt->df = _ns4__altType_df__True;
    alt->atid = 3;
    alt->apm = -128;
    alt->aeid = 2147483647;
    root->ns4__alt.push_back(alt);
    // only the required members (an absent "sd" or "ed" would fail the
    // strict read at the next attribute)
    ns4__altType* bare = b.New(soap_cs_new_ns4__altType);
    bare->sd = "2026-12-13";
    bare->ed = "2026-12-14";
    root->ns4__alt.push_back(bare);
    ns4__pltType* plt = b.New(soap_cs_new_ns4__pltType);
    plt->po = 1;
    plt->pid = 12;
    plt->mid = 4001;
    plt->fs = 1024;
    plt->fn = "alert.png";
    plt->fh = "00FF";
    plt->ed = b.S("2026-12-20T00:00:00");
    plt->dur = "12.5";
    plt->mle = b.S("x");
    root->ns4__plt.push_back(plt);
    return root;
}

// ------------------------------------------------------------ write and read
template <class Root>
std::string Write(const Root& root, const char* tag, const char* type)
{
    // A context of its own, apart from the one that holds the document, so no state from building
    // or reading can affect the text.
    soap_cs* ctx = soap_cs_new();
    std::ostringstream os;
    ctx->os = &os;
    EXPECT_EQ(soap_cs_begin_send(ctx), SOAP_OK);
    // Marks the objects reachable from the root before output starts. In gSOAP this pass is how
    // shared objects are found, so it has to come before the put.
    root.soap_cs_serialize(ctx);
    EXPECT_EQ(root.soap_cs_put(ctx, tag, type), SOAP_OK);
    // Flushes what is still buffered, so the stream holds the complete text only after this call.
    EXPECT_EQ(soap_cs_end_send(ctx), SOAP_OK);
    // The stream is a local variable, so the context lets go of it before its release.
    ctx->os = nullptr;
    ReleaseContext(ctx);
    return os.str();
}

// The output of one writer call inside an otherwise empty output.
template <class F>
std::string WriteWith(F write)
{
    // Return codes are not checked here. A test that cares about them checks inside its callback.
    soap_cs* ctx = soap_cs_new();
    std::ostringstream os;
    ctx->os = &os;
    soap_cs_begin_send(ctx);
    write(ctx);
    soap_cs_end_send(ctx);
    ctx->os = nullptr;
    ReleaseContext(ctx);
    std::string s = os.str();
    // drop the XML declaration and the namespace declarations
    const std::string::size_type decl = s.find("?>");
    // Without a declaration the text stays whole. Otherwise the cut skips the two characters found
    // and the newline after them.
    if (decl != std::string::npos)
        s = s.substr(decl + 3);
    // Each pass removes from the leading space through the closing quote. For a declaration of 12
    // characters at p = 0 with quotes at 9 and 11, it erases 11 + 1 - 0 = 12 characters. This
    // relies on double quotes around the value.
    for (std::string::size_type p; (p = s.find(" xmlns:")) != std::string::npos;)
        s.erase(p, s.find('"', s.find('"', p) + 1) + 1 - p);
    return s;
}

// Checks only that the text is well formed, not that it fits a schema. It returns false as well
// when xmllint is not installed, so the round trip tests need it on the path.
bool XmllintAccepts(const std::string& xml)
{
    // A writable array, because mkstemp replaces the six X characters in place with the name it
    // chose.
    char path[] = "/tmp/gsoap_writer_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return false;
    // Only the unique name is needed, since the file is opened again as a stream.
    close(fd);
    {
        // The inner block closes the stream, which flushes the text to disk before xmllint opens
        // the file.
        std::ofstream f(path);
        f << xml;
    }
    const std::string cmd = std::string("xmllint --noout ") + path + " 2>/dev/null";
    const int rc = std::system(cmd.c_str());
    std::remove(path);
    // Zero means that the shell ran and xmllint exited with success. A failure to start the
    // command gives another value.
    return rc == 0;
}

// Reads into a root owned by the caller and returns the gSOAP error code. The caller must keep the
// context alive while it uses the root, since the members read point into context memory.
template <class Root>
int Read(soap_cs* ctx, const std::string& xml, Root& root, const char* tag, const char* type, soap_mode mode)
{
    ktwb_finish_init(ctx);
    std::istringstream is(xml);
    ctx->is = &is;
    // Has to come before soap_cs_begin_recv, which takes the input mode into effect for the
    // message.
    soap_set_imode(ctx, mode);
    int rc = soap_cs_begin_recv(ctx);
    if (rc == SOAP_OK)
    {
        root.soap_cs_default(ctx);
        root.soap_cs_get(ctx, tag, type);
        // Runs only after a clean parse, so that the first error is the one returned. The code is
        // then read from the context, which also covers a failure at the end of the input.
        if (ctx->error == SOAP_OK)
            soap_cs_end_recv(ctx);
        rc = ctx->error;
    }
    // The input stream ends with this function while the context lives on, so the pointer to it
    // must not stay behind.
    ctx->is = nullptr;
    return rc;
}

// Builds, writes, reads back in a second context, compares, then writes again. The second write
// catches differences in the text that the comparison of members might not see.
template <class Root>
void RoundTrip(Root* (*build)(Builder&), const char* tag, const char* type, soap_mode mode)
{
    Builder b{soap_cs_new()};
    Root* original = build(b);
    const std::string xml = Write(*original, tag, type);
    EXPECT_TRUE(XmllintAccepts(xml)) << xml;

    soap_cs* ctx = soap_cs_new();
    // Its members point into ctx, so the comparison and the second write both have to happen
    // before that context is released.
    Root back;
    ASSERT_EQ(Read(ctx, xml, back, tag, type, mode), SOAP_OK) << xml;
    BindingDiff diff;
    EXPECT_TRUE(DocumentsEqual(*original, back, diff)) << diff.path << "\n" << xml;
    // and what was read writes the same text again
    EXPECT_EQ(Write(back, tag, type), xml);
    ReleaseContext(ctx);
    ReleaseContext(b.ctx);
    delete original;
}

// ------------------------------------------------------------ round trips
TEST(BindingWriter, ListScheduleRoundTrip)
{
    RoundTrip(&BuildListSchedule, "ns2:Schedule", "ns2:ScheduleType", SOAP_XML_STRICT);
}

TEST(BindingWriter, AdvertisingScheduleRoundTrip)
{
    RoundTrip(&BuildAdSchedule, "ns2:Schedule", "ns2:ScheduleType", SOAP_XML_STRICT);
}

// The zone texts are read as UTF-8 strings, hence the extra mode flag beside the strict one.
TEST(BindingWriter, ZonesRoundTrip)
{
    RoundTrip(&BuildZones, "ns3:Zones", nullptr, SOAP_XML_STRICT | SOAP_C_UTFSTRING);
}

TEST(BindingWriter, AlertsRoundTrip)
{
    RoundTrip(&BuildAlerts, "ns4:GetAlertsResponse", nullptr, SOAP_XML_STRICT);
}

// Guards the round trip tests, which would prove nothing if the comparison accepted everything.
// Two separate builds must be equal, and one changed string must then be found at the right path.
// Index 6 is the play file, with selector 7.
TEST(BindingWriter, TheComparisonSeesADifference)
{
    Builder b{soap_cs_new()};
    ns2__ScheduleType* one = BuildListSchedule(b);
    ns2__ScheduleType* two = BuildListSchedule(b);
    BindingDiff diff;
    EXPECT_TRUE(DocumentsEqual(*one, *two, diff)) << diff.path;
    *two->ns2__Lists->ns2__List[0]->__ListType_sequence[6].union_ListType.ns2__PlayFile->tdir = "right";
    EXPECT_FALSE(DocumentsEqual(*one, *two, diff));
    EXPECT_EQ(diff.path, "/ns2:Lists/ns2:List[0]/run[6]/ns2:PlayFile/@tdir");
    delete one;
    delete two;
    ReleaseContext(b.ctx);
}

// ------------------------------------------------------------ what each class writes
TEST(BindingWriter, AttributesFollowPresenceRules)
{
    // The objects in this test are only constructed, so the expected texts also depend on the
    // constructors' defaults. An empty dur and a null tp leave no attribute.
    ns2__MinHoldTimeType hold;
    EXPECT_EQ(WriteWith([&](soap_cs* c) { soap_cs_out_ns2__MinHoldTimeType(c, "ns2:MinHoldTime", -1, &hold, nullptr); }),
              "<ns2:MinHoldTime></ns2:MinHoldTime>");

    // required strings left out when empty, required numbers and bools always
    ns2__ListType list;
    // The type argument is null and xsi:type appears all the same: this writer supplies its own
    // type name, while the one for MinHoldTime above writes none.
    EXPECT_EQ(WriteWith([&](soap_cs* c) { soap_cs_out_ns2__ListType(c, "ns2:List", -1, &list, nullptr); }),
              "<ns2:List xsi:type=\"ns2:ListType\" aeb=\"false\"></ns2:List>");
    ns2__StopFileType stop;
    EXPECT_EQ(WriteWith([&](soap_cs* c) { soap_cs_out_ns2__StopFileType(c, "ns2:StopFile", -1, &stop, nullptr); }),
              "<ns2:StopFile xsi:type=\"ns2:StopFileType\" fid=\"0\"></ns2:StopFile>");
    ns2__ListRefType ref;
    ns2__BlankType blank;
    EXPECT_EQ(WriteWith([&](soap_cs* c) { soap_cs_out_ns2__ListRefType(c, "ns2:ListRef", -1, &ref, nullptr); }),
              "<ns2:ListRef xsi:type=\"ns2:ListRefType\"></ns2:ListRef>");
    EXPECT_EQ(WriteWith([&](soap_cs* c) { soap_cs_out_ns2__BlankType(c, "ns2:Blank", -1, &blank, nullptr); }),
              "<ns2:Blank xsi:type=\"ns2:BlankType\"></ns2:Blank>");

    // masks always, even at their defaults
    ns2__TimeSpanType span;
    span.dow = 127;
    span.dom = 2147483647;
    span.moy = 4095;
    // The type name passed in is ignored, and the object's own appears in the output.
    EXPECT_EQ(WriteWith([&](soap_cs* c) { soap_cs_out_ns2__TimeSpanType(c, "ns2:TimeSpan", -1, &span, "x:y"); }),
              "<ns2:TimeSpan xsi:type=\"ns2:TimeSpanType\" dow=\"127\" dom=\"2147483647\" moy=\"4095\"></ns2:TimeSpan>");

    // a sub-slot carries one "tp": its own
    ns2__SubSlotType sub;
    // A local is enough here, because the writer only reads through the pointer during the call.
    int five = 5;
    sub.tp = &five;
    const std::string s = WriteWith([&](soap_cs* c) { soap_cs_out_ns2__SubSlotType(c, "ns2:SubSlot", -1, &sub, nullptr); });
    EXPECT_EQ(s, "<ns2:SubSlot xsi:type=\"ns2:SubSlotType\" exp=\"0\" tp=\"5\" dow=\"0\" dom=\"0\" moy=\"0\"></ns2:SubSlot>");

    ns4__altType alt;
    // A value without a name in the enumeration comes out as its number.
    alt.df = static_cast<_ns4__altType_df>(2);
    EXPECT_EQ(WriteWith([&](soap_cs* c) { soap_cs_out_ns4__altType(c, "ns4:alt", -1, &alt, nullptr); }),
              "<ns4:alt pid=\"0\" df=\"2\" atid=\"0\" apm=\"0\" aeid=\"0\"></ns4:alt>");
    // The empty fn, fh and dur are left out, while the four plain numbers are written as zero.
    ns4__pltType plt;
    EXPECT_EQ(WriteWith([&](soap_cs* c) { soap_cs_out_ns4__pltType(c, "ns4:plt", -1, &plt, nullptr); }),
              "<ns4:plt po=\"0\" pid=\"0\" mid=\"0\" fs=\"0\"></ns4:plt>");
    ns3__ZonesType zones;
    EXPECT_EQ(WriteWith([&](soap_cs* c) { soap_cs_out_ns3__ZonesType(c, "ns3:Zones", -1, &zones, nullptr); }),
              "<ns3:Zones allZonesIncluded=\"false\"></ns3:Zones>");
}

// The same object has two writers. The one for the type puts tn before eid, the one for the
// element puts eid before tn and leaves out xsi:type even when a type name is passed. Code that
// compares output as text has to expect both.
TEST(BindingWriter, PlayFileAttributeOrderDiffersForTheElement)
{
    ns2__PlayFileType pf;
    std::string eid = "e", tn = "t";
    int tp = 1;
    pf.eid = &eid;
    pf.tn = &tn;
    pf.tp = &tp;
    EXPECT_EQ(WriteWith([&](soap_cs* c) { soap_cs_out_ns2__PlayFileType(c, "ns2:PlayFile", -1, &pf, nullptr); }),
              "<ns2:PlayFile xsi:type=\"ns2:PlayFileType\" fid=\"0\" tp=\"1\" tn=\"t\" eid=\"e\"></ns2:PlayFile>");
    EXPECT_EQ(WriteWith([&](soap_cs* c) { soap_cs_out__ns2__PlayFile(c, "ns2:PlayFile", -1, &pf, "ns2:PlayFileType"); }),
              "<ns2:PlayFile fid=\"0\" tp=\"1\" eid=\"e\" tn=\"t\"></ns2:PlayFile>");
}

TEST(BindingWriter, EnumerationTextsAndNumbers)
{
    soap_cs* ctx = soap_cs_new();
    // A value without a name falls back to decimal digits. The context is released only after the
    // texts have been compared, as the conversion works with it.
    EXPECT_STREQ(soap_cs_ns2__filePriority2s(ctx, static_cast<ns2__filePriority>(7)), "7");
    EXPECT_STREQ(soap_cs_ns2__blankMode2s(ctx, ns2__blankMode__standby), "standby");
    EXPECT_STREQ(soap_cs_ns2__dimmingModeType2s(ctx, ns2__dimmingModeType__manual), "manual");
    EXPECT_STREQ(soap_cs__ns4__altType_df2s(ctx, _ns4__altType_df__True), "True");
    EXPECT_STREQ(soap_cs_bool2s(ctx, true), "true");
    ReleaseContext(ctx);
    ns2__BlankType blank;
    // The same fallback, this time through an attribute: the writer must neither fail nor drop the
    // value.
    ns2__blankMode seven = static_cast<ns2__blankMode>(7);
    blank.mode = &seven;
    EXPECT_EQ(WriteWith([&](soap_cs* c) { soap_cs_out__ns2__Blank(c, "ns2:Blank", -1, &blank, nullptr); }),
              "<ns2:Blank mode=\"7\"></ns2:Blank>");
}

// A pointer to a base class must not cut the object down to that base. The writer goes by the real
// class, or the reader would lose the derived members.
TEST(BindingWriter, DerivedObjectsWriteTheirOwnType)
{
    ns2__ScheduleType root;
    ns2__FrequencyType freq;
    root.ns2__Default = &freq;
    // The element writer drops the type name passed in, and the type writer below replaces it with
    // its own. Neither lets the wrong name through.
    EXPECT_EQ(WriteWith([&](soap_cs* c) { soap_cs_out__ns2__Schedule(c, "ns2:Schedule", -1, &root, "ns2:Other"); }),
              "<ns2:Schedule><ns2:Default xsi:type=\"ns2:FrequencyType\"></ns2:Default></ns2:Schedule>");
    EXPECT_EQ(WriteWith([&](soap_cs* c) { soap_cs_out_ns2__ScheduleType(c, "ns2:Schedule", -1, &root, "ns2:Other"); }),
              "<ns2:Schedule xsi:type=\"ns2:ScheduleType\"><ns2:Default xsi:type=\"ns2:FrequencyType\"></ns2:Default></ns2:Schedule>");
    // The static type and the type name passed both say Frequency, yet the output names the
    // derived class.
    ns2__CommTimeoutType ct;
    ns2__FrequencyType* asBase = &ct;
    EXPECT_EQ(WriteWith([&](soap_cs* c) { soap_cs_out_PointerTons2__FrequencyType(c, "ns2:Frequency", -1, &asBase, "ns2:FrequencyType"); }),
              "<ns2:Frequency xsi:type=\"ns2:CommTimeoutType\"></ns2:Frequency>");
}

// Selectors run from 1 to 14, so 0 and 15 lie just outside on either side. Both must be skipped
// without an error and without leaving an empty element.
TEST(BindingWriter, EmptyChoicesRunsAndVectorsWriteNothing)
{
    __ns2__ListType_sequence items[2];
    items[0].__union_ListType = 0;
    items[1].__union_ListType = 15;
    ns2__ListType list;
    list.__size_ListType_sequence = 2;
    list.__ListType_sequence = items;
    list.lid = "L";
    EXPECT_EQ(WriteWith([&](soap_cs* c) { soap_cs_out_ns2__ListType(c, "ns2:List", -1, &list, nullptr); }),
              "<ns2:List xsi:type=\"ns2:ListType\" lid=\"L\" aeb=\"false\"></ns2:List>");
    // No stream is attached, since these calls are expected to write nothing and only their return
    // codes matter.
    soap_cs* ctx = soap_cs_new();
    EXPECT_EQ(items[1].soap_cs_put(ctx, "x", nullptr), SOAP_OK);
    ns2__ScheduleType root;
    root.__union_ScheduleType = 1;
    root.union_ScheduleType.ns2__AdTimeBlock = nullptr;
    EXPECT_EQ(soap_cs_out__ns2__union_ScheduleType(ctx, 0, &root.union_ScheduleType), SOAP_OK);
    ReleaseContext(ctx);
}

// The ampersand must come out as one entity and not be escaped again, and the ampersands of the
// new entities must stay as they are. Quotes need no escaping in element content.
TEST(BindingWriter, TextContentIsEscapedOnce)
{
    ns3__ZoneType zone;
    zone.id = "7";
    zone.__item = "<a x=\"1\">&</a>";
    EXPECT_EQ(WriteWith([&](soap_cs* c) { soap_cs_out_ns3__ZoneType(c, "ns3:Zone", -1, &zone, nullptr); }),
              "<ns3:Zone xsi:type=\"ns3:ZoneType\" id=\"7\">&lt;a x=\"1\"&gt;&amp;&lt;/a&gt;</ns3:Zone>");
}

// The dispatcher sees an untyped pointer and a number, so the number must match the object's real
// type. An empty vector and an item with no choice set write nothing and still succeed.
TEST(BindingWriter, DispatchersByTypeNumber)
{
    std::vector<ns2__NameValuePairType*> v;
    __ns2__ListType_sequence item;
    // The return codes are checked inside the callback, because WriteWith does not pass them on.
    EXPECT_EQ(WriteWith([&](soap_cs* c) {
                  EXPECT_EQ(soap_cs_putelement(c, &v, "x", -1, 62), SOAP_OK);
                  EXPECT_EQ(soap_cs_putelement(c, &item, "x", -1, 100), SOAP_OK);
                  EXPECT_EQ(soap_cs_putelement(c, &item, "x", -1, 200), SOAP_OK);
              }),
              "");
    char qname[] = "ns2:x";
    // The tag passed in does not appear: the output uses xsd:QName instead. The dimming object
    // below likewise gets its own element name, while the int after it keeps the tag given.
    EXPECT_EQ(WriteWith([&](soap_cs* c) { soap_cs_putelement(c, qname, "any", -1, 5); }),
              "<xsd:QName>ns2:x</xsd:QName>");
    ns2__DimmingType dim;
    EXPECT_EQ(WriteWith([&](soap_cs* c) { soap_cs_putelement(c, &dim, "tag", -1, 151); }),
              "<ns2:Dimming></ns2:Dimming>");
    int n = -7;
    EXPECT_EQ(WriteWith([&](soap_cs* c) { soap_cs_putelement(c, &n, "n", -1, 1); }),
              "<n xsi:type=\"xsd:int\">-7</n>");

    // an object reached twice is marked once
    soap_cs* ctx = soap_cs_new();
    // Both lists point to this one object, so marking the second list meets it again.
    ns2__PropertiesType props;
    ns2__ListType a, b2;
    a.ns2__Properties = &props;
    b2.ns2__Properties = &props;
    soap_cs_markelement(ctx, &a, 18);
    soap_cs_markelement(ctx, &b2, 18);
    EXPECT_NE(soap_cs_reference(ctx, &props, 15), 0);
    // independent elements only in SOAP 1.1 encoding
    EXPECT_EQ(soap_cs_putindependent(ctx), SOAP_OK);
    ReleaseContext(ctx);
}

// An empty string is normally an element without content. It becomes a nil element when the two
// flags are set.
TEST(BindingWriter, EmptyStringsUnderTheNilFlag)
{
    std::string empty;
    EXPECT_EQ(WriteWith([&](soap_cs* c) { soap_cs_out_std__string(c, "s", -1, &empty, nullptr); }), "<s></s>");
    const std::string nil = WriteWith([&](soap_cs* c) {
        // The flags go on the current mode inside the callback, because soap_cs_begin_send sets
        // that mode anew from the output mode and has already run by now.
        c->mode |= SOAP_C_NILSTRING | SOAP_XML_NIL;
        soap_cs_out_std__string(c, "s", -1, &empty, nullptr);
    });
    EXPECT_EQ(nil, "<s xsi:nil=\"true\"/>");
}

}  // namespace

namespace {

// Puts the Default elements inside one another, not side by side. With depth 2 the second opens
// within the first, and the enclosing Schedule adds one more level.
std::string NestedDefaults(int depth)
{
    std::string xml = "<ns2:Schedule xmlns:ns2=\"" SOAP_CS_NS_SCHEDULE "\"><ns2:TimeSpan/>";
    for (int i = 0; i < depth; i++)
        xml += "<ns2:Default>";
    for (int i = 0; i < depth; i++)
        xml += "</ns2:Default>";
    return xml + "</ns2:Schedule>";
}

// One depth that must parse and one that must be refused with an error, not by exhausting the
// stack. Each gets a new context and root, so the first result cannot affect the second.
TEST(BindingRuntime, DeepNestingFailsWithTheLevelLimit)
{
    for (int depth : {30, 200})
    {
        SCOPED_TRACE(depth);
        soap_cs* ctx = soap_cs_new();
        ns2__ScheduleType root;
        const int rc = Read(ctx, NestedDefaults(depth), root, "ns2:Schedule", "ns2:ScheduleType", SOAP_XML_STRICT);
        // The expected code is worked out from the limit, so the test follows a changed limit.
        EXPECT_EQ(rc, depth < static_cast<int>(SOAP_CS_MAXLEVEL) ? SOAP_OK : SOAP_LEVEL);
        ReleaseContext(ctx);
    }
}

// Checks that fault texts can be filled, thrown away with the context's memory and set again on
// the same context.
TEST(BindingRuntime, FaultTextsLiveInTheContext)
{
    soap_cs* ctx = soap_cs_new();
    ns2__ScheduleType root;
    // The prefix is the expected one but is bound to another namespace. Names are matched by
    // namespace, so the root element does not fit.
    EXPECT_EQ(Read(ctx, "<ns2:Schedule xmlns:ns2=\"urn:other\"/>", root, "ns2:Schedule", "ns2:ScheduleType",
                   SOAP_XML_STRICT),
              SOAP_TAG_MISMATCH);
    // The printed text is of no interest, only the side effect on the context, so it goes to the
    // null device.
    FILE* sink = std::fopen("/dev/null", "w");
    ASSERT_NE(sink, nullptr);
    soap_print_fault(ctx, sink);  // the runtime fills the fault texts
    EXPECT_NE(*soap_faultstring(ctx), nullptr);
    // Objects are deleted first and the remaining context memory after them, the usual gSOAP
    // order. Fault texts held there are gone afterwards.
    soap_cs_delete(ctx, nullptr);
    soap_cs_end(ctx);
    // Sets a new fault on the emptied context. This and the print below would fail if the context
    // still relied on the freed texts.
    soap_set_sender_error(ctx, "again", "detail", SOAP_TYPE);
    EXPECT_STREQ(*soap_faultstring(ctx), "again");
    soap_print_fault(ctx, sink);
    std::fclose(sink);
    ReleaseContext(ctx);
}

}  // namespace
