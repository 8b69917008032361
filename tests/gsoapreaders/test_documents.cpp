// Realistic schedule, zones and alert-schedule documents read completely.
#include "tests/gsoapreaders/ReadDocument.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Feeds literal XML documents to the generated readers and checks the object graph that results.
// Most tests build a reader from a text, assert its status, and only then follow Root() into the
// objects. Elements placed after the root are not reachable that way and are looked up in the
// context's list of registered objects. Two numberings run through the checks: the selector stored
// beside a union, which follows the element's tag, and the number from soap_cs_type() or the
// registration list, which tells which reader or class was used.
const char* const kListSchedule =
    "<ns2:Schedule " NS2_DECL " ver=\"1.4\" scf=\"-3\" pcf=\"2\">"
    "<ns2:Meta name=\"ScheduleUpdateMergeOption\" value=\"clear\"/>"
    "<ns2:Properties><ns2:Property name=\"brightness\" value=\"80\"/></ns2:Properties>"
    "<ns2:TimeSpan sdt=\"2024-01-01T00:00:00\" edt=\"2030-12-31T23:59:59\" tp=\"5\" aid=\"ts1\">"
    "  <ns2:ListRef lid=\"L1\" eid=\"lr1\"/>"
    "</ns2:TimeSpan>"
    "<ns2:Frequency xsi:type=\"ns2:CommTimeoutType\" interval=\"PT10M\"/>"
    "<ns2:Meta name=\"author\" value=\"a &amp; b\"/>"
    "<ns2:Lists>"
    " <ns2:List lid=\"L1\" epr=\"1\" aeb=\"true\" tag=\"main\">"
    "  <ns2:Frequency interval=\"PT1H\" ttl=\"PT5M\" aid=\"f1\" excl=\"0\">"
    "   <ns2:PlayFile fid=\"1\" ufn=\"a.png\"/>"
    "  </ns2:Frequency>"
    "  <ns2:CommTimeout interval=\"PT10M\" ttl=\"PT1M\"/>"
    "  <ns2:Input low=\"5\" high=\"-3\" ttl=\"PT1S\" port=\"in1\"/>"
    "  <ns2:TimeSpan dow=\"62\"/>"
    "  <ns2:TimeBlock sd=\"2024-01-01\" ed=\"2024-12-31\" st=\"08:00:00\" et=\"17:00:00\" tp=\"3\" dom=\"1\"/>"
    "  <ns2:Blank pri=\"2\" mode=\"standby\" cpl=\"0\" eid=\"b1\"/>"
    "  <ns2:PlayFile fid=\"42\" ufn=\"clip.avi\" fs=\"1000\" fh=\"abc\" dur=\"PT10S\" ap=\"high\" nrt=\"3\""
    "   plid=\"pl\" fp=\"high\" edt=\"2030-01-01T00:00:00\" mle=\"http://m\" tp=\"-3\" tn=\"fade\" tdir=\"left\""
    "   tdur=\"PT2S\" eid=\"p42\" unknown=\"ignored\">"
    "   <ns2:Meta name=\"m1\" value=\"v1\"/>"
    "   <ns2:Default xsi:type=\"ns2:TimeBlockType\" st=\"09:00:00\"/>"
    "   <ns2:Meta name=\"m2\" value=\"v2\"/>"
    "  </ns2:PlayFile>"
    "  <ns2:Dimming mode=\"manual\" value=\"40\"/>"
    "  <ns2:ListRef lid=\"L2\"/>"
    "  <ns2:VideoInput src=\"dvi\"/>"
    "  <ns2:AudioInput src=\"line\"/>"
    "  <ns2:StopFile plid=\"p\" fid=\"12\" ufn=\"s.png\"/>"
    "  <ns2:DeleteFile ufn=\"old.png\"/>"
    "  <ns2:Output port=\"o1\" on=\"1\" off=\"0\"/>"
    "  <ns2:Default aid=\"d\"/>"
    " </ns2:List>"
    " <ns2:Meta name=\"between\" value=\"lists\"/>"
    " <ns2:List lid=\"L2\"><ns2:PlayFile fid=\"7\" ufn=\"b.png\"/></ns2:List>"
    "</ns2:Lists>"
    "<ns2:MinHoldTime dur=\"PT5S\" tp=\"100\"/>"
    "<ns2:Default/>"
    "</ns2:Schedule>";

// Turns an optional text into something that can be compared and printed: an absent attribute
// gives "(null)" rather than a null dereference, and a present but empty one gives an empty
// string, so the two cases stay apart in a failure message.
std::string Str(const std::string* s)
{
    return s ? *s : std::string("(null)");
}
}  // namespace

// Walks the large document above from the outside in. Its list names the fourteen kinds in the
// order of their selectors, 1 to 14, so that one loop can check them by position; a kind added to
// or moved within the document shifts the indexes used in the rest of the test.
TEST(GsoapReaderDocuments, ListScheduleWithAllFourteenRunKinds)
{
    ReadSchedule doc(kListSchedule);
    // A fatal assertion, because everything below follows pointers from the root. The same split
    // holds throughout: ASSERT guards what later lines dereference or index, EXPECT checks a
    // single value and lets the test go on.
    ASSERT_EQ(doc.Status(), SOAP_OK);
    ns2__ScheduleType* s = doc.Root();
    EXPECT_EQ(Str(s->ver), "1.4");
    ASSERT_TRUE(s->scf && s->pcf);
    EXPECT_EQ(*s->scf, -3);
    EXPECT_EQ(*s->pcf, 2);
    // The two Meta elements stand apart in the document, with Properties, a TimeSpan and a
    // Frequency between them, yet they are gathered into one vector in document order. The second
    // also shows that the reference in "a &amp;amp; b" is decoded once, to "a & b".
    ASSERT_EQ(s->ns2__Meta.size(), 2u);
    EXPECT_EQ(s->ns2__Meta[0]->value, "clear");
    EXPECT_EQ(s->ns2__Meta[1]->value, "a & b");
    ASSERT_TRUE(s->ns2__Properties);
    ASSERT_EQ(s->ns2__Properties->ns2__Property.size(), 1u);
    EXPECT_EQ(s->ns2__Properties->ns2__Property[0]->name, "brightness");

    // top-level run: a time span and a frequency read as a comm time-out
    ASSERT_EQ(s->__union_ScheduleType, 2);
    // Selector 2 means that the schedule holds a mixed run of activations; selector 1 means a
    // vector of AdTimeBlock, as the advertising test has it. The selector is asserted first
    // because it decides which member may be read.
    const ___ns2__union_ScheduleType_& run = s->union_ScheduleType.__union_ScheduleType_;
    ASSERT_EQ(run.__size_union_ScheduleType_, 2);
    EXPECT_EQ(run.__union_ScheduleType_[0].__union_ScheduleType_, 4);
    ns2__TimeSpanType* ts = run.__union_ScheduleType_[0].union_ScheduleType_.ns2__TimeSpan;
    EXPECT_EQ(ts->soap_cs_type(), 24);
    ASSERT_TRUE(ts->tp);
    EXPECT_EQ(*ts->tp, 5);
    // This span gives no dow, dom or moy, so these are the defaults that remain when the
    // attributes are absent. They are plain numbers and not pointers, so an absent dow cannot be
    // told from one written as 127.
    EXPECT_EQ(ts->dow, 127u);
    EXPECT_EQ(ts->dom, 0x7FFFFFFFu);
    EXPECT_EQ(ts->moy, 4095u);
    ASSERT_EQ(ts->__size_ActivationBaseType_sequence, 1);
    EXPECT_EQ(ts->__ActivationBaseType_sequence[0].__union_ActivationBaseType, 9);
    // Tag and xsi:type are recorded separately. The element is written as Frequency, so the
    // selector is 1, but its xsi:type names CommTimeoutType, so the object built is of type 22 and
    // not 21.
    EXPECT_EQ(run.__union_ScheduleType_[1].__union_ScheduleType_, 1);
    EXPECT_EQ(run.__union_ScheduleType_[1].union_ScheduleType_.ns2__Frequency->soap_cs_type(), 22);

    ASSERT_TRUE(s->ns2__Lists);
    ASSERT_EQ(s->ns2__Lists->ns2__List.size(), 2u);
    ASSERT_EQ(s->ns2__Lists->ns2__Meta.size(), 1u);
    ns2__ListType* l = s->ns2__Lists->ns2__List[0];
    EXPECT_EQ(l->lid, "L1");
    EXPECT_EQ(Str(l->epr), "1");
    EXPECT_TRUE(l->aeb);
    EXPECT_EQ(Str(l->tag), "main");
    // Default is the fifteenth child of the list but is no part of the run: it has its own member,
    // checked after the loop. The count must be right before the loop indexes up to 13.
    ASSERT_EQ(l->__size_ListType_sequence, 14);
    static const int kTypes[14] = {21, 22, 23, 24, 25, 19, 29, 30, 31, 32, 33, 34, 35, 36};
    for (int i = 0; i < 14; ++i)
    {
        // The selector counts from 1 while the index counts from 0: the Blank at index 5 has
        // selector 6. Its type number is 19, so type numbers cannot be worked out from selectors
        // and need the table.
        EXPECT_EQ(l->__ListType_sequence[i].__union_ListType, i + 1);
        // every member of the union is a pointer at the same place
        ns2__ScheduleBaseType* e = l->__ListType_sequence[i].union_ListType.ns2__Frequency;
        ASSERT_TRUE(e);
        EXPECT_EQ(e->soap_cs_type(), kTypes[i]);
    }
    ASSERT_TRUE(l->ns2__Default);
    EXPECT_EQ(Str(l->ns2__Default->aid), "d");

    const _ns2__union_ListType* u = &l->__ListType_sequence[0].union_ListType;
    EXPECT_EQ(Str(u->ns2__Frequency->interval), "PT1H");
    ASSERT_TRUE(u->ns2__Frequency->excl);
    // excl="0" is present and false. Since the member is a pointer, this differs from a missing
    // excl, which is why the pointer is asserted before the value is read.
    EXPECT_FALSE(*u->ns2__Frequency->excl);
    EXPECT_EQ(u->ns2__Frequency->__size_ActivationBaseType_sequence, 1);
    ns2__InputType* in = l->__ListType_sequence[2].union_ListType.ns2__Input;
    EXPECT_EQ(*in->low, 5);
    EXPECT_EQ(*in->high, -3);
    EXPECT_EQ(l->__ListType_sequence[3].union_ListType.ns2__TimeSpan->dow, 62u);
    ns2__TimeBlockType* tb = l->__ListType_sequence[4].union_ListType.ns2__TimeBlock;
    EXPECT_EQ(Str(tb->st), "08:00:00");
    EXPECT_EQ(tb->dom, 1u);
    EXPECT_EQ(tb->moy, 4095u);
    ns2__BlankType* b = l->__ListType_sequence[5].union_ListType.ns2__Blank;
    EXPECT_EQ(*b->pri, 2u);
    // The mode texts become numbers, and each element has its own set: "standby" on a Blank gives
    // 3, while "manual" on the Dimming below gives 1.
    EXPECT_EQ(*b->mode, 3);
    EXPECT_FALSE(*b->cpl);
    ns2__PlayFileType* pf = l->__ListType_sequence[6].union_ListType.ns2__PlayFile;
    // This element also carries an attribute named unknown, and the document is still accepted: an
    // attribute that the reader does not know is passed over, unlike an unknown top-level element,
    // which a later test shows to be refused.
    EXPECT_EQ(pf->fid, 42u);
    EXPECT_EQ(pf->ufn, "clip.avi");
    EXPECT_EQ(*pf->fs, 1000u);
    EXPECT_EQ(*pf->nrt, 3u);
    // The word "high" is stored as 2; other tests show "medium" being accepted and "low" stored as
    // 0. As 0 is a real value, only a null pointer means that fp was absent.
    EXPECT_EQ(*pf->fp, 2);
    EXPECT_EQ(*pf->tp, -3);
    EXPECT_EQ(Str(pf->tdur), "PT2S");
    EXPECT_EQ(Str(pf->eid), "p42");
    ASSERT_EQ(pf->ns2__Meta.size(), 2u);
    EXPECT_EQ(pf->ns2__Meta[1]->name, "m2");
    ASSERT_TRUE(pf->ns2__Default);
    // Inside a PlayFile the Default takes its class from xsi:type, here TimeBlockType with number
    // 25. The schedule's own Default, at the end of the test, has no xsi:type and becomes the
    // plain activation base, number 20.
    EXPECT_EQ(pf->ns2__Default->soap_cs_type(), 25);
    ns2__DimmingType* dm = l->__ListType_sequence[7].union_ListType.ns2__Dimming;
    EXPECT_EQ(*dm->mode, 1);
    EXPECT_EQ(*dm->value, 40u);
    EXPECT_EQ(l->__ListType_sequence[8].union_ListType.ns2__ListRef->lid, "L2");
    EXPECT_EQ(l->__ListType_sequence[9].union_ListType.ns2__VideoInput->src, "dvi");
    EXPECT_EQ(l->__ListType_sequence[10].union_ListType.ns2__AudioInput->src, "line");
    ns2__StopFileType* sf = l->__ListType_sequence[11].union_ListType.ns2__StopFile;
    EXPECT_EQ(sf->fid, 12u);
    EXPECT_EQ(Str(sf->plid), "p");
    ns2__DeleteFileType* df = l->__ListType_sequence[12].union_ListType.ns2__DeleteFile;
    // In a DeleteFile the fid is an optional pointer, so leaving it out gives null. In PlayFile
    // and StopFile the fid is held by value, and there a missing one could not be seen in the
    // object.
    EXPECT_EQ(df->fid, nullptr);
    EXPECT_EQ(Str(df->ufn), "old.png");
    ns2__OutputType* out = l->__ListType_sequence[13].union_ListType.ns2__Output;
    EXPECT_EQ(Str(out->port), "o1");
    EXPECT_EQ(out->eid, nullptr);

    ASSERT_TRUE(s->ns2__MinHoldTime);
    EXPECT_EQ(s->ns2__MinHoldTime->dur, "PT5S");
    EXPECT_EQ(*s->ns2__MinHoldTime->tp, 100);
    ASSERT_TRUE(s->ns2__Default);
    EXPECT_EQ(s->ns2__Default->soap_cs_type(), 20);
}

// Covers the other form of a schedule, where the root holds advertising blocks. They nest as
// block, slot, sub-slot and then a run of activations, so the checks go down one level at a time
// and assert each size before indexing.
TEST(GsoapReaderDocuments, AdvertisingScheduleWithSlotsAndSubSlots)
{
    ReadSchedule doc(Schedule(
        "<ns2:AdTimeBlock msd=\"PT30S\" atbid=\"atb1\" sd=\"2024-01-01\" ed=\"2024-12-31\" st=\"06:00:00\""
        "  et=\"23:00:00\" tp=\"7\" dow=\"62\">"
        " <ns2:Slot sid=\"s1\" exp=\"2\">"
        "  <ns2:SubSlot exp=\"1\" sid=\"ss1\" pct=\"50.5%\" tp=\"7\" sdt=\"2024-01-01T00:00:00\" excl=\"1\">"
        "   <ns2:PlayFile fid=\"1\" ufn=\"ad1.png\"/>"
        "   <ns2:TimeBlock st=\"10:00:00\"><ns2:PlayFile fid=\"3\" ufn=\"ad3.png\"/></ns2:TimeBlock>"
        "  </ns2:SubSlot>"
        "  <ns2:SubSlot exp=\" +1\" sid=\"ss2\"><ns2:PlayFile fid=\"2\" ufn=\"ad2.png\"/></ns2:SubSlot>"
        " </ns2:Slot>"
        " <ns2:Meta name=\"m\" value=\"v\"/>"
        " <ns2:Slot sid=\"s2\" exp=\"-5\"/>"
        "</ns2:AdTimeBlock>"
        "<ns2:AdTimeBlock msd=\"not a duration\" atbid=\"atb2\"/>"));
    ASSERT_EQ(doc.Status(), SOAP_OK);
    ns2__ScheduleType* s = doc.Root();
    ASSERT_EQ(s->__union_ScheduleType, 1);
    // For selector 1 the union holds a pointer to a vector, so blocks are reached by one
    // dereference and not through a counted array as the mixed run is.
    std::vector<ns2__AdTimeBlockType*>& blocks = *s->union_ScheduleType.ns2__AdTimeBlock;
    ASSERT_EQ(blocks.size(), 2u);
    ns2__AdTimeBlockType* a = blocks[0];
    EXPECT_EQ(a->msd, "PT30S");
    EXPECT_EQ(a->atbid, "atb1");
    EXPECT_EQ(*a->tp, 7);
    EXPECT_EQ(a->dow, 62u);
    EXPECT_EQ(a->dom, 0x7FFFFFFFu);
    ASSERT_EQ(a->ns2__Slot.size(), 2u);
    // The Meta stands between the two slots in the text. It goes to its own vector and does not
    // break the slots apart: both remain in one vector, s1 before s2.
    ASSERT_EQ(a->ns2__Meta.size(), 1u);
    ns2__SlotType* slot = a->ns2__Slot[0];
    EXPECT_EQ(slot->sid, "s1");
    EXPECT_EQ(slot->exp, 2);
    ASSERT_EQ(slot->ns2__SubSlot.size(), 2u);
    ns2__SubSlotType* ss = slot->ns2__SubSlot[0];
    EXPECT_EQ(ss->soap_cs_type(), 27);
    EXPECT_EQ(ss->exp, 1);
    EXPECT_EQ(ss->sid, "ss1");
    EXPECT_EQ(Str(ss->pct), "50.5%");
    ASSERT_TRUE(ss->tp);
    EXPECT_EQ(*ss->tp, 7);
    // A sub-slot type has a tp of its own that hides the one inherited from the time span. The
    // attribute fills only the derived member; the inherited one stays null, so code holding a
    // time span pointer to a sub-slot must not expect to find tp there.
    EXPECT_EQ(ss->ns2__TimeSpanType::tp, nullptr);
    EXPECT_EQ(Str(ss->sdt), "2024-01-01T00:00:00");
    EXPECT_TRUE(*ss->excl);
    ASSERT_EQ(ss->__size_ActivationBaseType_sequence, 2);
    // The run of the sub-slot is a PlayFile followed by a TimeBlock; index 1 is therefore the
    // TimeBlock with selector 5. The PlayFile inside that block belongs to the block's own run and
    // does not raise the count of 2.
    EXPECT_EQ(ss->__ActivationBaseType_sequence[1].__union_ActivationBaseType, 5);
    // The text is " +1": a leading blank and a plus sign are accepted when the number is read.
    // Negative values pass too, as the -5 of the second slot shows.
    EXPECT_EQ(slot->ns2__SubSlot[1]->exp, 1);
    EXPECT_EQ(a->ns2__Slot[1]->exp, -5);
    EXPECT_TRUE(a->ns2__Slot[1]->ns2__SubSlot.empty());
    // msd is kept as text and its form is not checked at reading, so a caller that needs a
    // duration has to parse it and handle failure itself.
    EXPECT_EQ(blocks[1]->msd, "not a duration");
    EXPECT_EQ(blocks[1]->sd, nullptr);
    EXPECT_EQ(blocks[1]->tp, nullptr);
    // The second block omits all the optional attributes, which shows both styles of absence in
    // one object: sd and tp are null pointers, while moy holds its default number.
    EXPECT_EQ(blocks[1]->moy, 4095u);
}

// Checks that xsi:type can put a derived class where the schema's tag names its base, both in a
// run and in a Default. The selector stays with the tag, so a reader of the graph must ask
// soap_cs_type() before it relies on the exact class.
TEST(GsoapReaderDocuments, SubSlotReachedThroughXsiType)
{
    ReadSchedule doc(Schedule(
        "<ns2:TimeSpan xsi:type=\"ns2:SubSlotType\" exp=\"3\" sid=\"x\" tp=\"9\" dow=\"1\">"
        " <ns2:Default xsi:type=\"ns2:SubSlotType\" exp=\"4\" sid=\"y\"/>"
        "</ns2:TimeSpan>"
        "<ns2:TimeSpan tp=\"2\"/>"));
    ASSERT_EQ(doc.Status(), SOAP_OK);
    const ___ns2__union_ScheduleType_& run = doc.Root()->union_ScheduleType.__union_ScheduleType_;
    ASSERT_EQ(run.__size_union_ScheduleType_, 2);
    EXPECT_EQ(run.__union_ScheduleType_[0].__union_ScheduleType_, 4);
    ns2__TimeSpanType* t = run.__union_ScheduleType_[0].union_ScheduleType_.ns2__TimeSpan;
    ASSERT_EQ(t->soap_cs_type(), 27);
    // The downcast is valid only because type 27 was asserted just before. Without that check, a
    // plain time span would be read as if it had the sub-slot's members.
    ns2__SubSlotType* ss = static_cast<ns2__SubSlotType*>(t);
    EXPECT_EQ(ss->exp, 3);
    EXPECT_EQ(ss->sid, "x");
    EXPECT_EQ(*ss->tp, 9);
    EXPECT_EQ(t->tp, nullptr);  // the time span's own tp is not read for a sub-slot
    EXPECT_EQ(t->dow, 1u);
    ASSERT_TRUE(ss->ns2__Default);
    ASSERT_EQ(ss->ns2__Default->soap_cs_type(), 27);
    EXPECT_EQ(static_cast<ns2__SubSlotType*>(ss->ns2__Default)->sid, "y");
    // The second span has no xsi:type, so it is a plain time span again and its tp goes to the
    // time span's own member, unlike in the first one.
    ns2__TimeSpanType* plain = run.__union_ScheduleType_[1].union_ScheduleType_.ns2__TimeSpan;
    EXPECT_EQ(plain->soap_cs_type(), 24);
    EXPECT_EQ(*plain->tp, 2);
}

// Names are matched by namespace and local name, not by the prefix written. One body binds the
// prefix s to the schedule namespace and the other makes that namespace the default; both must
// give the same objects as the usual ns2 would.
TEST(GsoapReaderDocuments, MetaAndPropertiesUnderAnyPrefixAndDefaultNamespace)
{
    const std::string bodies[] = {
        "<s:Schedule xmlns:s=\"" SOAP_CS_NS_SCHEDULE "\">"
        "<s:Meta name=\"n1\" value=\"v1\"/><s:Properties><s:Property name=\"p\" value=\"q\"/></s:Properties>"
        "<s:Meta name=\"n2\" value=\"v2\"/><s:TimeBlock/></s:Schedule>",
        "<Schedule xmlns=\"" SOAP_CS_NS_SCHEDULE "\">"
        "<Meta name=\"n1\" value=\"v1\"/><Properties><Property name=\"p\" value=\"q\"/></Properties>"
        "<Meta name=\"n2\" value=\"v2\"/><TimeBlock/></Schedule>",
    };
    for (const std::string& text : bodies)
    {
        SCOPED_TRACE(text);
        ReadSchedule doc(text);
        ASSERT_EQ(doc.Status(), SOAP_OK);
        ASSERT_EQ(doc.Root()->ns2__Meta.size(), 2u);
        EXPECT_EQ(doc.Root()->ns2__Meta[1]->name, "n2");
        ASSERT_TRUE(doc.Root()->ns2__Properties);
        EXPECT_EQ(doc.Root()->ns2__Properties->ns2__Property[0]->value, "q");
        EXPECT_EQ(doc.Root()->__union_ScheduleType, 2);
    }
}

TEST(GsoapReaderDocuments, GlobalElementAfterTheRootIsReadByItsElementReader)
{
    // The text holds two top-level elements in a row, so it is not one well-formed XML document.
    // The declarations of the first element end with it, hence the second must carry NS2_DECL
    // again for its prefix to be known.
    std::string text = Schedule("<ns2:TimeBlock/>") + "<ns2:PlayFile " NS2_DECL " fid=\"7\" ufn=\"x.png\"/>";
    ReadSchedule doc(text);
    ASSERT_EQ(doc.Status(), SOAP_OK);
    // the most recent registration is the play file, under the element's number
    soap_clist* cp = doc.Context()->clist;
    ASSERT_TRUE(cp);
    // The same class has two numbers here: 150 when the object was read by the element's reader,
    // 29 when it was read by the class reader. The object is a PlayFile in both cases, so a lookup
    // by number must take both routes into account.
    EXPECT_EQ(cp->type, 150);
    ns2__PlayFileType* pf = static_cast<ns2__PlayFileType*>(cp->ptr);
    EXPECT_EQ(pf->fid, 7u);
    EXPECT_EQ(pf->ufn, "x.png");
    EXPECT_EQ(pf->fs, nullptr);

    // with an xsi:type naming the class, the class reader reads it (number 29)
    ReadSchedule typed(Schedule("<ns2:TimeBlock/>") + "<ns2:PlayFile " NS2_DECL
                       " xsi:type=\"ns2:PlayFileType\" fid=\"8\" ufn=\"y\"/>");
    ASSERT_EQ(typed.Status(), SOAP_OK);
    EXPECT_EQ(typed.Context()->clist->type, 29);

    // a top-level element that no name matches refuses the document
    ReadSchedule unknown(Schedule("<ns2:TimeBlock/>") + "<ns2:Nothing " NS2_DECL "/>");
    // The schedule in front is well formed and complete, yet the unknown element behind it makes
    // the whole read fail. Being read to the end of the root is thus not enough for an OK status.
    EXPECT_EQ(unknown.Status(), SOAP_TAG_MISMATCH);
}

namespace
{
// A text written into an element of another document: escaped once.
std::string Escape(const std::string& s)
{
    // A single pass over the input, so an ampersand that this function writes is never escaped
    // again. The text <a> becomes &amp;lt;a&amp;gt;, and a text that already holds &amp;lt; gets
    // its ampersand escaped and comes back unchanged after one decoding.
    std::string out;
    for (char c : s)
    {
        switch (c)
        {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}
}  // namespace

// Zones carry whole documents as element text. The test builds the inner documents first, escapes
// each one once into the outer document, and expects the reader to hand back exactly the original
// strings, which can then be read by a reader of the matching kind.
TEST(GsoapReaderDocuments, TwoZoneZonesDocumentWithInterruptAndFileUpdates)
{
    const std::string zone1 = Schedule("<ns2:TimeBlock><ns2:PlayFile fid=\"1\" ufn=\"z1.png\"/></ns2:TimeBlock>");
    const std::string zone2 = Schedule("<ns2:TimeSpan><ns2:PlayFile fid=\"2\" ufn=\"z2.png\"/></ns2:TimeSpan>");
    const std::string irq = Schedule("<ns2:Frequency><ns2:PlayFile fid=\"3\" ufn=\"i.png\"/></ns2:Frequency>");
    const std::string alerts = "<ns4:GetAlertsResponse " NS4_DECL "><ns4:plt po=\"1\" pid=\"2\" mid=\"3\" fs=\"4\""
                               " fn=\"i.png\" fh=\"h\" dur=\"0.00\"/></ns4:GetAlertsResponse>";
    std::string text = "<ns3:Zones " NS3_DECL " allZonesIncluded=\"true\" propertiesVersion=\"3\">"
                       "<ns2:Properties><ns2:Property name=\"volume\" value=\"5\"/></ns2:Properties>"
                       "<ns3:Zone id=\"1\">" + Escape(zone1) + "</ns3:Zone>"
                       "<ns3:Zone id=\"2\">" + Escape(zone2) + "</ns3:Zone>"
                       "<ns3:Interrupt zoneId=\"2\">" + Escape(irq) + "</ns3:Interrupt>"
                       "<ns3:FileUpdates>" + Escape(alerts) + "</ns3:FileUpdates>"
                       "</ns3:Zones>";
    ReadZones doc(text);
    ASSERT_EQ(doc.Status(), SOAP_OK);
    ns3__ZonesType* z = doc.Root();
    EXPECT_TRUE(z->allZonesIncluded);
    ASSERT_TRUE(z->propertiesVersion);
    EXPECT_EQ(*z->propertiesVersion, 3);
    // propertiesVersion is given and interruptScheduleVersion is not, so only the first pointer is
    // set. allZonesIncluded is a plain flag, and reads as false when it is absent.
    EXPECT_EQ(z->interruptScheduleVersion, nullptr);
    EXPECT_TRUE(z->ns2__Meta.empty());
    ASSERT_TRUE(z->ns2__Properties);
    ASSERT_EQ(z->ns3__Zone.size(), 2u);
    EXPECT_EQ(z->ns3__Zone[0]->id, "1");
    // Comparing with the unescaped original proves that precisely one level of references was
    // removed. Decoding twice would also turn references belonging to the inner document into
    // markup.
    EXPECT_EQ(z->ns3__Zone[0]->__item, zone1);
    EXPECT_EQ(z->ns3__Zone[1]->__item, zone2);
    ASSERT_EQ(z->ns3__Interrupt.size(), 1u);
    EXPECT_EQ(Str(z->ns3__Interrupt[0]->zoneId), "2");
    EXPECT_EQ(z->ns3__Interrupt[0]->__item, irq);
    ASSERT_TRUE(z->ns3__FileUpdates);
    EXPECT_EQ(z->ns3__FileUpdates->__item, alerts);

    // each text is itself a readable document
    ReadSchedule inner(z->ns3__Zone[1]->__item);
    // The second level of reading uses a fresh reader with its own result, so the outer zones
    // object stays usable and its next text can be read after this one.
    ASSERT_EQ(inner.Status(), SOAP_OK);
    ReadAlerts inner2(z->ns3__FileUpdates->__item);
    ASSERT_EQ(inner2.Status(), SOAP_OK);
    EXPECT_EQ(inner2.Root()->ns4__plt[0]->fn, "i.png");
}

// Reads one text in two spellings, escaped and as real child markup, and expects equal strings.
// The document mixes in an unnamed zone and an interrupt to show what is stored when the
// identifying attribute is missing.
TEST(GsoapReaderDocuments, ZoneTextsKeepMarkupAndUtf8)
{
    // the same zone written as nested markup gives the escaped text's characters;
    // ids carry no reference meaning (two zones "1" both read); an interrupt
    // without zoneId and a zone without id are read
    std::string text = "<ns3:Zones " NS3_DECL ">"
                       "<ns3:Zone id=\"1\">a &lt;b c=&quot;d&quot;/&gt; &#233;\xC3\xA9</ns3:Zone>"
                       "<ns3:Interrupt>x</ns3:Interrupt>"
                       "<ns3:Zone id=\"1\">a <b c=\"d\"/> &#233;\xC3\xA9</ns3:Zone>"
                       "<ns3:Zone></ns3:Zone>"
                       "</ns3:Zones>";
    ReadZones doc(text);
    ASSERT_EQ(doc.Status(), SOAP_OK);
    ns3__ZonesType* z = doc.Root();
    EXPECT_FALSE(z->allZonesIncluded);
    ASSERT_EQ(z->ns3__Zone.size(), 3u);
    // The character reference 233 is U+00E9, whose UTF-8 form is the bytes C3 A9. The same
    // character is also written directly as those bytes, so the expected text ends with the pair
    // twice.
    EXPECT_EQ(z->ns3__Zone[0]->__item, "a <b c=\"d\"/> \xC3\xA9\xC3\xA9");
    EXPECT_EQ(z->ns3__Zone[1]->__item, z->ns3__Zone[0]->__item);
    EXPECT_EQ(z->ns3__Zone[1]->id, "1");
    EXPECT_EQ(z->ns3__Zone[2]->id, "");
    EXPECT_EQ(z->ns3__Zone[2]->__item, "");
    // Absence looks different for the two kinds: a zone's id is held by value and becomes an empty
    // string, while an interrupt's zoneId is a pointer and stays null.
    EXPECT_EQ(z->ns3__Interrupt[0]->zoneId, nullptr);

    // without the UTF-8 bit (schedule documents) element text keeps Latin-1 bytes
    ReadSchedule plain(Schedule("<ns2:TimeBlock/>") + "<ns2:Meta " NS2_DECL
                       " xsi:type=\"xsd:string\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">\xC3\xA9</ns2:Meta>");
    ASSERT_EQ(plain.Status(), SOAP_OK);
    // The xsi:type wins over the element's name: although the tag is Meta, the content is read as
    // a string and registered under number 7. The pointer may therefore be cast to std::string
    // below.
    EXPECT_EQ(plain.Context()->clist->type, 7);
    // The input bytes C3 A9 are decoded to one character, 3 * 64 + 41 = 233, and stored as the
    // single byte E9. The result is not valid UTF-8, so such a text must not be mixed with the
    // UTF-8 zone texts.
    EXPECT_EQ(*static_cast<std::string*>(plain.Context()->clist->ptr), "\xE9");
}

// Reads an alert document whose alt and plt elements alternate. Each kind is collected in its own
// vector in document order, so the interleaving itself is lost. The numbers are chosen at the
// limits of their ranges, and an unknown attribute is passed over.
TEST(GsoapReaderDocuments, AlertDocuments)
{
    ReadAlerts doc("<ns4:GetAlertsResponse " NS4_DECL " gdt=\"2024-05-01 10:00:00\">"
                   "<ns4:alt sd=\"2024-05-01 10:00:00\" ri=\"-32768\" rdur=\"60\" pid=\"5\" edur=\"30\""
                   " ed=\"2024-05-02 10:00:00\" df=\"True\" atid=\"2\" apm=\"-128\" aeid=\"77\" extra=\"x\"/>"
                   "<ns4:plt po=\"1\" pid=\"5\" mid=\"42\" fs=\"2000\" fn=\"alert.png\" fh=\"hash\""
                   " ed=\"2024-06-01 00:00:00\" dur=\"12.5\" mle=\"http://m\"/>"
                   "<ns4:alt sd=\"a\" pid=\"6\" ed=\"b\" atid=\"1\" apm=\"127\" aeid=\"78\"/>"
                   "<ns4:plt po=\"2\" pid=\"6\" mid=\"43\" fs=\"1\" fn=\"f\" fh=\"\"/>"
                   "</ns4:GetAlertsResponse>");
    ASSERT_EQ(doc.Status(), SOAP_OK);
    ns4__GetAlertsResponseType* r = doc.Root();
    EXPECT_EQ(Str(r->gdt), "2024-05-01 10:00:00");
    ASSERT_EQ(r->ns4__alt.size(), 2u);
    ASSERT_EQ(r->ns4__plt.size(), 2u);
    ns4__altType* a = r->ns4__alt[0];
    // -32768 is the smallest signed 16-bit value, and the apm values -128 and 127 are both ends of
    // a signed 8-bit one; the limits themselves must be accepted.
    EXPECT_EQ(*a->ri, -32768);
    EXPECT_EQ(a->pid, 5);
    EXPECT_EQ(a->df, 1);
    EXPECT_EQ(a->apm, -128);
    EXPECT_EQ(a->aeid, 77);
    // df is held by value: the word "True" with a capital letter gives 1, and a missing df gives
    // 0. The missing ri is a null pointer instead, as it is optional.
    EXPECT_EQ(r->ns4__alt[1]->df, 0);
    EXPECT_EQ(r->ns4__alt[1]->ri, nullptr);
    EXPECT_EQ(r->ns4__alt[1]->apm, 127);
    ns4__pltType* p = r->ns4__plt[0];
    EXPECT_EQ(p->mid, 42);
    EXPECT_EQ(p->dur, "12.5");
    EXPECT_EQ(Str(p->mle), "http://m");
    EXPECT_EQ(r->ns4__plt[1]->dur, "");  // no "dur", "ed" or "mle": read with dur empty
    EXPECT_EQ(r->ns4__plt[1]->ed, nullptr);

    ReadAlerts empty("<ns4:GetAlertsResponse " NS4_DECL "/>");
    // A response without children or attributes is a valid document and gives empty vectors, so
    // callers need no special case for a response with no alerts.
    ASSERT_EQ(empty.Status(), SOAP_OK);
    EXPECT_TRUE(empty.Root()->ns4__alt.empty());
    EXPECT_TRUE(empty.Root()->ns4__plt.empty());
}

TEST(GsoapReaderDocuments, AcceptedEdgeCases)
{
    // Meta runs split by Properties, nil Properties, Meta without value,
    // StopFile/AudioInput/ListRef without their required text and without eid,
    // id and href as ordinary attributes, an empty element keeps its defaults.
    ReadSchedule doc(Schedule(
        "<ns2:TimeSpan id=\"x1\">"
        " <ns2:StopFile fid=\"12\"/>"
        " <ns2:AudioInput/>"
        " <ns2:ListRef/>"
        " <ns2:PlayFile fid=\"5\" fp=\"low\" href=\"#x1\"><ns2:Meta name=\"only-name\"/></ns2:PlayFile>"
        " <ns2:Frequency/>"
        " <ns2:Meta name=\"a\" value=\"1\"/><ns2:Properties xsi:nil=\"true\"/><ns2:Meta name=\"b\" value=\"2\"/>"
        "</ns2:TimeSpan>"
        "<ns2:TimeSpan id=\"x1\"/>"));
    ASSERT_EQ(doc.Status(), SOAP_OK);
    const ___ns2__union_ScheduleType_& run = doc.Root()->union_ScheduleType.__union_ScheduleType_;
    ASSERT_EQ(run.__size_union_ScheduleType_, 2);
    ns2__TimeSpanType* ts = run.__union_ScheduleType_[0].union_ScheduleType_.ns2__TimeSpan;
    // StopFile, AudioInput, ListRef, PlayFile and Frequency make five. The two Meta elements and
    // the nil Properties that follow belong to other members and are not counted.
    ASSERT_EQ(ts->__size_ActivationBaseType_sequence, 5);
    EXPECT_EQ(ts->__ActivationBaseType_sequence[0].union_ActivationBaseType.ns2__StopFile->ufn, "");
    EXPECT_EQ(ts->__ActivationBaseType_sequence[1].union_ActivationBaseType.ns2__AudioInput->src, "");
    ns2__PlayFileType* pf = ts->__ActivationBaseType_sequence[3].union_ActivationBaseType.ns2__PlayFile;
    // The PlayFile has href="#x1", and both spans have the id x1. The reference is not followed
    // and the repeated id is no error: the PlayFile keeps the attributes written on it.
    EXPECT_EQ(pf->fid, 5u);
    EXPECT_EQ(pf->ufn, "");
    EXPECT_EQ(*pf->fp, 0);
    ASSERT_EQ(pf->ns2__Meta.size(), 1u);
    EXPECT_EQ(pf->ns2__Meta[0]->value, "");
    ns2__FrequencyType* f = ts->__ActivationBaseType_sequence[4].union_ActivationBaseType.ns2__Frequency;
    EXPECT_EQ(f->interval, nullptr);
    EXPECT_EQ(f->__size_ActivationBaseType_sequence, 0);
    EXPECT_EQ(f->ns2__Default, nullptr);
    ASSERT_EQ(ts->ns2__Meta.size(), 2u);
    EXPECT_EQ(ts->ns2__Meta[1]->name, "b");
    // Properties with xsi:nil="true" leaves the pointer null, whereas an empty Properties element
    // without nil, shown in a later test, gives an object with no entries.
    EXPECT_EQ(ts->ns2__Properties, nullptr);
}

namespace
{
// The newest object that the context registered under the type number.
void* Registered(soap_cs* ctx, int type)
{
    // New registrations are put at the head of the list, so the first match is the most recent
    // one. The result is an untyped pointer: the caller must cast it to the class that belongs to
    // the number it asked for, and gets null when nothing matches.
    for (soap_clist* cp = ctx->clist; cp; cp = cp->next)
    {
        if (cp->type == type)
            return cp->ptr;
    }
    return nullptr;
}
}  // namespace

// Follows the choices made for an element that no parent claims: an xsi:type leads to the class
// reader, otherwise the tag is tried as an element name and as a type name. The last part covers
// what happens when nothing matches and strict reading is off.
TEST(GsoapReaderDocuments, DispatchOfUnclaimedAndTopLevelElements)
{
    // a top-level ns2:Default without xsi:type is read by its element reader
    // into an activation base (number 149); with one it goes to the class reader
    ReadSchedule plain(Schedule("<ns2:TimeBlock/>") + "<ns2:Default " NS2_DECL " aid=\"d\"/>");
    ASSERT_EQ(plain.Status(), SOAP_OK);
    ns2__ActivationBaseType* d = static_cast<ns2__ActivationBaseType*>(Registered(plain.Context(), 149));
    ASSERT_TRUE(d);
    EXPECT_EQ(Str(d->aid), "d");
    ReadSchedule typed(Schedule("<ns2:TimeBlock/>") + "<ns2:Default " NS2_DECL
                       " xsi:type=\"ns2:FrequencyType\" interval=\"PT1M\"/>");
    ASSERT_EQ(typed.Status(), SOAP_OK);
    ns2__FrequencyType* f = static_cast<ns2__FrequencyType*>(Registered(typed.Context(), 21));
    ASSERT_TRUE(f);
    EXPECT_EQ(Str(f->interval), "PT1M");
    // The object must come from one route only. Had the element reader run as well, a second
    // object would be found under 149.
    EXPECT_EQ(Registered(typed.Context(), 149), nullptr);
    // an element named after a type, without xsi:type, is read by that type's reader
    ReadSchedule byName(Schedule("<ns2:TimeBlock/>") + "<ns2:TimeBlockType " NS2_DECL " dow=\"3\"/>");
    ASSERT_EQ(byName.Status(), SOAP_OK);
    ns2__TimeBlockType* tb = static_cast<ns2__TimeBlockType*>(Registered(byName.Context(), 25));
    ASSERT_TRUE(tb);
    EXPECT_EQ(tb->dow, 3u);

    // without strict reading an unclaimed child is skipped with all its content
    ReadDocument<ns2__ScheduleType> lax(
        Schedule("<ns2:TimeSpan><ns2:Unknown a=\"1\"><x/><y>text</y></ns2:Unknown><ns2:PlayFile fid=\"1\" ufn=\"a\"/>"
                 "</ns2:TimeSpan>"),
        "ns2:Schedule", "ns2:ScheduleType", 0);
    ASSERT_EQ(lax.Status(), SOAP_OK);
    ns2__TimeSpanType* ts = lax.Root()->union_ScheduleType.__union_ScheduleType_.__union_ScheduleType_[0]
                                .union_ScheduleType_.ns2__TimeSpan;
    // The Unknown element, its attribute and both of its children leave no trace in the run; the
    // PlayFile behind it is still found, so skipping ends exactly at the matching end tag.
    ASSERT_EQ(ts->__size_ActivationBaseType_sequence, 1);
    EXPECT_EQ(ts->__ActivationBaseType_sequence[0].__union_ActivationBaseType, 7);

    // skipping stops at the nesting limit instead of exhausting the stack
    std::string open, close;
    for (int i = 0; i < 100000; ++i)
    {
        open += "<x>";
        close += "</x>";
    }
    // With 100000 nested elements the read is given up with SOAP_LEVEL even though the text is
    // balanced. Not being strict relaxes which elements are accepted, but does not lift the limit
    // on depth.
    EXPECT_EQ(ReadScheduleLax(Schedule("<ns2:TimeSpan>" + open + close + "</ns2:TimeSpan>")).Status(), SOAP_LEVEL);
}

namespace
{
// A shortcut for documents whose first top-level activation is a TimeSpan, such as those made by
// InSpan. It checks neither the status, nor the selectors, nor that the run has an entry, so
// callers assert an OK status first. Taking the common base by reference lets it serve strict and
// lax readers alike.
ns2__TimeSpanType* FirstSpan(ReadDocument<ns2__ScheduleType>& doc)
{
    return doc.Root()->union_ScheduleType.__union_ScheduleType_.__union_ScheduleType_[0].union_ScheduleType_.ns2__TimeSpan;
}

// Reduces a run to its selectors in document order, so that a whole run can be compared at once:
// PlayFile, Blank, PlayFile gives 7, 6, 7. A run of size zero gives an empty vector. Default, Meta
// and Properties never appear, as they are not stored in the run.
std::vector<int> Choices(const ns2__ActivationBaseType* a)
{
    std::vector<int> out;
    for (int i = 0; i < a->__size_ActivationBaseType_sequence; ++i)
        out.push_back(a->__ActivationBaseType_sequence[i].__union_ActivationBaseType);
    return out;
}
}  // namespace

// Checks that Default and Meta may stand before or after the run without changing it. Each case
// lists the body of a time span with the selectors, the presence of a Default and the number of
// Meta elements expected; an empty body is a case of its own.
TEST(GsoapReaderDocuments, ChildrenInAnyOrderAroundOneRun)
{
    struct Case
    {
        const char* body;
        std::vector<int> choices;
        bool hasDefault;
        size_t metas;
    };
    const Case cases[] = {
        {"<ns2:PlayFile fid=\"1\" ufn=\"a\"/><ns2:Blank/><ns2:PlayFile fid=\"2\" ufn=\"b\"/>", {7, 6, 7}, false, 0},
        {"<ns2:Default/><ns2:TimeSpan/><ns2:PlayFile fid=\"1\" ufn=\"a\"/>", {4, 7}, true, 0},
        {"<ns2:Default/><ns2:Frequency/><ns2:Meta name=\"a\" value=\"b\"/>", {1}, true, 1},
        {"<ns2:Meta name=\"a\" value=\"b\"/><ns2:Frequency/><ns2:Meta name=\"c\" value=\"d\"/>", {1}, false, 2},
        {"<ns2:Blank xsi:type=\"ns2:PlayFileType\"/><ns2:Output/><ns2:Input/>", {6, 14, 3}, false, 0},
        {"", {}, false, 0},
    };
    for (const Case& c : cases)
    {
        // Adds the body to any failure message, since all cases share the same assertions and
        // would otherwise look alike.
        SCOPED_TRACE(c.body);
        ReadSchedule doc(InSpan(c.body));
        ASSERT_EQ(doc.Status(), SOAP_OK);
        ns2__TimeSpanType* ts = FirstSpan(doc);
        EXPECT_EQ(Choices(ts), c.choices);
        EXPECT_EQ(ts->ns2__Default != nullptr, c.hasDefault);
        EXPECT_EQ(ts->ns2__Meta.size(), c.metas);
    }
    // a blank read under its own tag stays a blank whatever its xsi:type says
    ReadSchedule blank(InSpan("<ns2:Blank xsi:type=\"ns2:PlayFileType\"/>"));
    ASSERT_EQ(blank.Status(), SOAP_OK);
    // In contrast to a TimeSpan, which becomes a sub-slot through its xsi:type, the Blank is built
    // as type 19 even though the attribute names another class.
    EXPECT_EQ(FirstSpan(blank)->__ActivationBaseType_sequence[0].union_ActivationBaseType.ns2__Blank->soap_cs_type(), 19);
    // a Default with a type that is no activation is an activation base
    ReadSchedule base(InSpan("<ns2:Default xsi:type=\"ns2:BlankType\"/>"));
    ASSERT_EQ(base.Status(), SOAP_OK);
    // The Default accepts only activation classes from xsi:type. BlankType is not one of them, and
    // the outcome is the base class, number 20, and not an error.
    EXPECT_EQ(FirstSpan(base)->ns2__Default->soap_cs_type(), 20);

    // the root's children in an unusual order; an empty Properties; a nil MinHoldTime
    ReadSchedule root(Schedule("<ns2:MinHoldTime xsi:nil=\"true\"></ns2:MinHoldTime><ns2:Properties/>"
                               "<ns2:Lists><ns2:List lid=\"L\"><ns2:Default/><ns2:Frequency/><ns2:PlayFile fid=\"1\""
                               " ufn=\"a\"/></ns2:List></ns2:Lists><ns2:Input/><ns2:Meta name=\"last\" value=\"x\"/>"));
    ASSERT_EQ(root.Status(), SOAP_OK);
    EXPECT_EQ(root.Root()->ns2__MinHoldTime, nullptr);
    ASSERT_TRUE(root.Root()->ns2__Properties);
    EXPECT_TRUE(root.Root()->ns2__Properties->ns2__Property.empty());
    ns2__ListType* l = root.Root()->ns2__Lists->ns2__List[0];
    // Default comes first in this list and is left out of the count, so the Frequency is at index
    // 0 and the PlayFile at index 1.
    ASSERT_EQ(l->__size_ListType_sequence, 2);
    EXPECT_EQ(l->__ListType_sequence[0].__union_ListType, 1);
    EXPECT_EQ(l->__ListType_sequence[1].__union_ListType, 7);
    EXPECT_TRUE(l->ns2__Default);
    EXPECT_EQ(root.Root()->ns2__Meta.size(), 1u);
    // a MinHoldTime without attributes is read with an empty dur
    ReadSchedule mht(Schedule("<ns2:TimeSpan/><ns2:MinHoldTime/>"));
    ASSERT_EQ(mht.Status(), SOAP_OK);
    EXPECT_EQ(mht.Root()->ns2__MinHoldTime->dur, "");
    EXPECT_EQ(mht.Root()->ns2__MinHoldTime->tp, nullptr);
}

// Places each global element in turn behind a small schedule and looks for an object under that
// element's number. The numbers run without a gap from 134 to 161 in the order of the table, so a
// new element needs both a row and its own number.
TEST(GsoapReaderDocuments, EveryGlobalElementAfterTheRoot)
{
    struct Case
    {
        const char* element;
        int number;
    };
    const Case cases[] = {
        {"<ns2:Schedule><ns2:TimeBlock/></ns2:Schedule>", 134},
        {"<ns2:Properties/>", 135},
        {"<ns2:Property name=\"a\" value=\"b\"/>", 136},
        {"<ns2:Meta name=\"a\" value=\"b\"/>", 137},
        {"<ns2:Lists/>", 138},
        {"<ns2:List lid=\"L\"/>", 139},
        {"<ns2:Blank/>", 140},
        {"<ns2:Frequency/>", 141},
        {"<ns2:CommTimeout/>", 142},
        {"<ns2:Input/>", 143},
        {"<ns2:TimeSpan/>", 144},
        {"<ns2:TimeBlock/>", 145},
        {"<ns2:Slot sid=\"s\" exp=\"1\"/>", 146},
        {"<ns2:SubSlot sid=\"s\" exp=\"1\"/>", 147},
        {"<ns2:AdTimeBlock msd=\"PT1S\" atbid=\"a\"/>", 148},
        {"<ns2:Default/>", 149},
        {"<ns2:PlayFile fid=\"1\" ufn=\"a\"/>", 150},
        {"<ns2:Dimming/>", 151},
        {"<ns2:ListRef lid=\"L\"/>", 152},
        {"<ns2:VideoInput src=\"v\"/>", 153},
        {"<ns2:AudioInput src=\"a\"/>", 154},
        {"<ns2:StopFile fid=\"1\" ufn=\"a\"/>", 155},
        {"<ns2:DeleteFile/>", 156},
        {"<ns2:Output/>", 157},
        {"<ns3:Zones/>", 158},
        {"<ns4:plt po=\"1\" pid=\"1\" mid=\"1\" fs=\"1\"/>", 159},
        {"<ns4:alt sd=\"a\" pid=\"1\" ed=\"b\" atid=\"1\" apm=\"1\" aeid=\"1\"/>", 160},
        {"<ns4:GetAlertsResponse/>", 161},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.element);
        std::string element = c.element;
        // Puts the declarations right after the tag name, which ends at the first blank, slash or
        // angle bracket. In <ns2:Blank/> that is position 10, giving <ns2:Blank xmlns... />.
        // Elements nested inside, like the TimeBlock of the first row, inherit the declarations.
        element.insert(element.find_first_of(" />"),
                       " " NS2_DECL " xmlns:ns3=\"" SOAP_CS_NS_ZONES "\" xmlns:ns4=\"" SOAP_CS_NS_ALERTSCHEDULE "\"");
        ReadSchedule doc(Schedule("<ns2:TimeBlock/>") + element);
        ASSERT_EQ(doc.Status(), SOAP_OK);
        // Searches the whole list instead of looking only at its head, because an element with
        // children, such as the Schedule row, can register more than the object asked for.
        EXPECT_NE(Registered(doc.Context(), c.number), nullptr);
    }
}

// Two readers cover the same class, so a change to one has to be made in the other as well. This
// test compares them member by member; an attribute added to the class should be added to the text
// and to the comparisons here.
TEST(GsoapReaderDocuments, ElementReaderReadsWhatItsClassReaderReads)
{
    // the same play file read by the element reader (no xsi:type) and by the
    // class reader (xsi:type): the two objects hold the same values
    const std::string attrs = " fid=\"9\" ufn=\"u\" fs=\"1\" fh=\"h\" dur=\"PT1S\" ap=\"a\" nrt=\"2\" plid=\"p\" fp=\"medium\""
                              " edt=\"e\" mle=\"m\" tp=\"3\" tn=\"t\" tdir=\"d\" tdur=\"PT2S\" eid=\"i\"";
    const std::string kids = "<ns2:Meta name=\"a\" value=\"b\"/><ns2:Default xsi:type=\"ns2:InputType\" low=\"1\"/>";
    ReadSchedule byElement(Schedule("<ns2:TimeBlock/>") + "<ns2:PlayFile " NS2_DECL + attrs + ">" + kids +
                           "</ns2:PlayFile>");
    ReadSchedule byType(Schedule("<ns2:TimeBlock/>") + "<ns2:PlayFile " NS2_DECL " xsi:type=\"ns2:PlayFileType\"" +
                        attrs + ">" + kids + "</ns2:PlayFile>");
    ASSERT_EQ(byElement.Status(), SOAP_OK);
    ASSERT_EQ(byType.Status(), SOAP_OK);
    ns2__PlayFileType* e = static_cast<ns2__PlayFileType*>(Registered(byElement.Context(), 150));
    ns2__PlayFileType* t = static_cast<ns2__PlayFileType*>(Registered(byType.Context(), 29));
    ASSERT_TRUE(e && t);
    EXPECT_EQ(e->fid, t->fid);
    EXPECT_EQ(e->ufn, t->ufn);
    // The optional numbers are compared through their pointers, since each object belongs to its
    // own document and the addresses differ. Both texts carry all of these attributes, so neither
    // pointer should be null.
    EXPECT_EQ(*e->fs, *t->fs);
    EXPECT_EQ(*e->nrt, *t->nrt);
    EXPECT_EQ(*e->fp, *t->fp);
    EXPECT_EQ(*e->tp, *t->tp);
    // Goes through the optional texts by pointer to member. The braces must hold members of one
    // and the same type, so numbers cannot join this list; Str makes a text missing on one side
    // show up as a difference instead of a crash.
    for (auto m : {&ns2__PlayFileType::fh, &ns2__PlayFileType::dur, &ns2__PlayFileType::ap, &ns2__PlayFileType::plid,
                   &ns2__PlayFileType::edt, &ns2__PlayFileType::mle, &ns2__PlayFileType::tn, &ns2__PlayFileType::tdir,
                   &ns2__PlayFileType::tdur})
        EXPECT_EQ(Str(e->*m), Str(t->*m));
    EXPECT_EQ(Str(e->eid), Str(t->eid));
    ASSERT_EQ(e->ns2__Meta.size(), 1u);
    ASSERT_EQ(t->ns2__Meta.size(), 1u);
    EXPECT_EQ(e->ns2__Default->soap_cs_type(), 23);
    EXPECT_EQ(t->ns2__Default->soap_cs_type(), 23);
}

// Separates what the readers check from what they merely store. Texts with an odd form are
// accepted in strict reading too, so their meaning has to be checked by whoever uses them; the
// second half shows what the objects hold when required attributes are missing in lax reading.
TEST(GsoapReaderDocuments, TextsKeptAsWrittenAndRequiredAttributesWithoutStrictReading)
{
    // values the readers give no meaning beyond their type are kept as written
    ReadSchedule doc(Schedule(
        "<ns2:AdTimeBlock msd=\"no duration\" atbid=\"a\" st=\"25:99\" dow=\"0\">"
        " <ns2:Slot sid=\"s\" exp=\"-5\">"
        "  <ns2:SubSlot sid=\"x\" exp=\" +5\" pct=\"5%\" tp=\"7\" dow=\"200\" aid=\"\"/>"
        " </ns2:Slot>"
        "</ns2:AdTimeBlock>"));
    ASSERT_EQ(doc.Status(), SOAP_OK);
    ns2__AdTimeBlockType* a = (*doc.Root()->union_ScheduleType.ns2__AdTimeBlock)[0];
    EXPECT_EQ(a->msd, "no duration");
    EXPECT_EQ(Str(a->st), "25:99");
    // dow="0" is stored as 0 and not replaced by the default, while dom, which is absent, does get
    // its default. Zero is therefore a value that later code has to cope with.
    EXPECT_EQ(a->dow, 0u);
    EXPECT_EQ(a->dom, 0x7FFFFFFFu);
    ASSERT_EQ(a->ns2__Slot.size(), 1u);
    EXPECT_EQ(a->ns2__Slot[0]->exp, -5);
    ns2__SubSlotType* sub = a->ns2__Slot[0]->ns2__SubSlot[0];
    EXPECT_EQ(sub->exp, 5);
    EXPECT_EQ(Str(sub->pct), "5%");
    ASSERT_TRUE(sub->tp);
    EXPECT_EQ(*sub->tp, 7);
    EXPECT_EQ(sub->ns2__TimeSpanType::tp, nullptr);
    // 200 is larger than the default 127 but is neither refused nor cut down: the reader does not
    // limit dow to that range.
    EXPECT_EQ(sub->dow, 200u);
    ASSERT_TRUE(sub->aid);  // an empty text is present, not absent
    EXPECT_EQ(*sub->aid, "");

    // without strict reading a missing required attribute is no error
    ReadScheduleLax lax(Schedule("<ns2:TimeSpan><ns2:PlayFile ufn=\"a\" fs=\"3\"/></ns2:TimeSpan>"
                                 "<ns2:MinHoldTime tp=\"4\"/>"));
    ASSERT_EQ(lax.Status(), SOAP_OK);
    // The missing fid leaves 0, which looks the same as fid="0". After lax reading the object
    // alone cannot tell whether a required number was given.
    EXPECT_EQ(FirstSpan(lax)->__ActivationBaseType_sequence[0].union_ActivationBaseType.ns2__PlayFile->fid, 0u);
    EXPECT_EQ(lax.Root()->ns2__MinHoldTime->dur, "");
    EXPECT_EQ(*lax.Root()->ns2__MinHoldTime->tp, 4);
    // The sub-slot has exp but no sid, and is still accepted when reading is not strict, also when
    // its class was reached through xsi:type.
    EXPECT_EQ(ReadScheduleLax(Schedule("<ns2:TimeSpan xsi:type=\"ns2:SubSlotType\" exp=\"1\"/>")).Status(), SOAP_OK);
}

// Looks at the plain cases: order within vectors, members left untouched by a list that has only
// its lid, empty zones, and children marked as nil.
TEST(GsoapReaderDocuments, ListsAndZonesKeepDocumentOrderAndDefaults)
{
    // a list with lid only; a run of three followed by Default
    ReadSchedule doc(Schedule("<ns2:TimeSpan/><ns2:Lists><ns2:List lid=\"only\"/>"
                              "<ns2:List lid=\"L\"><ns2:PlayFile fid=\"1\" ufn=\"a\"/><ns2:Blank/>"
                              "<ns2:ListRef lid=\"x\"/><ns2:Default/></ns2:List></ns2:Lists>"));
    ASSERT_EQ(doc.Status(), SOAP_OK);
    ns2__ListType* only = doc.Root()->ns2__Lists->ns2__List[0];
    EXPECT_EQ(only->lid, "only");
    EXPECT_EQ(only->epr, nullptr);
    EXPECT_EQ(only->tag, nullptr);
    EXPECT_FALSE(only->aeb);
    EXPECT_EQ(only->__size_ListType_sequence, 0);
    ns2__ListType* l = doc.Root()->ns2__Lists->ns2__List[1];
    // The Default closes the list without adding to the run, so three entries remain: PlayFile,
    // Blank and ListRef, with the selectors 7, 6 and 9.
    ASSERT_EQ(l->__size_ListType_sequence, 3);
    EXPECT_EQ(l->__ListType_sequence[0].__union_ListType, 7);
    EXPECT_EQ(l->__ListType_sequence[1].__union_ListType, 6);
    EXPECT_EQ(l->__ListType_sequence[2].__union_ListType, 9);
    EXPECT_TRUE(l->ns2__Default);

    // zones interleaved with an interrupt stay in document order; a zone
    // without content keeps an empty text
    ReadZones z("<ns3:Zones " NS3_DECL " allZonesIncluded=\"true\"><ns3:Zone id=\"a\">1</ns3:Zone>"
                "<ns3:Interrupt zoneId=\"a\">i</ns3:Interrupt><ns3:Zone id=\"b\"/></ns3:Zones>");
    ASSERT_EQ(z.Status(), SOAP_OK);
    ASSERT_EQ(z.Root()->ns3__Zone.size(), 2u);
    EXPECT_EQ(z.Root()->ns3__Zone[0]->id, "a");
    EXPECT_EQ(z.Root()->ns3__Zone[1]->id, "b");
    EXPECT_EQ(z.Root()->ns3__Zone[1]->__item, "");
    // nil leaves an optional single child absent
    ReadSchedule nil(Schedule("<ns2:TimeSpan><ns2:Default xsi:nil=\"true\"/></ns2:TimeSpan>"
                              "<ns2:Lists xsi:nil=\"true\"/><ns2:Default xsi:nil=\"1\"/>"));
    // Both spellings of nil, "true" and "1", are accepted. Code that follows Lists or Default must
    // test for null even where the element is written in the document.
    ASSERT_EQ(nil.Status(), SOAP_OK);
    EXPECT_EQ(nil.Root()->ns2__Lists, nullptr);
    EXPECT_EQ(nil.Root()->ns2__Default, nullptr);
    EXPECT_EQ(FirstSpan(nil)->ns2__Default, nullptr);

    ReadZones none("<ns3:Zones " NS3_DECL " allZonesIncluded=\"true\"/>");
    ASSERT_EQ(none.Status(), SOAP_OK);
    EXPECT_TRUE(none.Root()->allZonesIncluded);
    EXPECT_TRUE(none.Root()->ns3__Zone.empty());
}

// Uses one attribute value with five spellings of characters in all three document kinds. Only
// element text depends on the reader's UTF-8 setting, so attribute values from different documents
// can be compared byte by byte.
TEST(GsoapReaderDocuments, AttributeTextDoesNotDependOnTheUtf8Bit)
{
    // A Latin-1 character written as UTF-8 and as a character reference, a
    // character above U+00FF both ways, one above U+FFFF: every document keeps the UTF-8 bytes
    // in attributes, also in elements reached inside a run and after element
    // text, while element text keeps its own mode (see ZoneTextsKeepMarkupAndUtf8).
    const std::string value = "\xC3\xA9|&#233;|&#x4E2D;|\xE4\xB8\xAD|\xF0\x90\x8D\x88";
    // The expected bytes after decoding: both references become UTF-8, 233 as C3 A9 and
    // hexadecimal 4E2D as E4 B8 AD, and the characters written directly pass through unchanged,
    // including the four-byte one at the end.
    const std::string utf8 = "\xC3\xA9|\xC3\xA9|\xE4\xB8\xAD|\xE4\xB8\xAD|\xF0\x90\x8D\x88";
    const std::string meta = "<ns2:Meta name=\"\xC3\xA9\" value=\"" + value + "\"/>";

    // The value is placed at three depths: in a Meta under the root, in the lid of a list, and in
    // a PlayFile within the list's run that has a Meta of its own. A mode switched on for the root
    // alone would show up in the deeper ones.
    ReadSchedule schedule(Schedule(meta + "<ns2:TimeSpan/><ns2:Lists><ns2:List aeb=\"true\" lid=\"" + value + "\"><ns2:PlayFile fid=\"1\" ufn=\"" +
                                   value + "\">" + meta + "</ns2:PlayFile></ns2:List></ns2:Lists>"));
    ASSERT_EQ(schedule.Status(), SOAP_OK);
    ns2__ScheduleType* s = schedule.Root();
    ASSERT_EQ(s->ns2__Meta.size(), 1u);
    EXPECT_EQ(s->ns2__Meta[0]->name, "\xC3\xA9");
    EXPECT_EQ(s->ns2__Meta[0]->value, utf8);
    ASSERT_EQ(s->ns2__Lists->ns2__List.size(), 1u);
    ns2__ListType* list = s->ns2__Lists->ns2__List[0];
    EXPECT_EQ(list->lid, utf8);
    ASSERT_EQ(list->__size_ListType_sequence, 1);
    ns2__PlayFileType* play = list->__ListType_sequence[0].union_ListType.ns2__PlayFile;
    EXPECT_EQ(play->ufn, utf8);
    ASSERT_EQ(play->ns2__Meta.size(), 1u);
    EXPECT_EQ(play->ns2__Meta[0]->value, utf8);

    // One Meta stands before and one after a zone with text. The second would differ if reading
    // element text changed the way later attributes are decoded.
    ReadZones zones(std::string("<ns3:Zones " NS3_DECL " allZonesIncluded=\"true\">") + meta +
                    "<ns3:Zone id=\"" + value + "\">\xC3\xA9</ns3:Zone>" + meta + "</ns3:Zones>");
    ASSERT_EQ(zones.Status(), SOAP_OK);
    ASSERT_EQ(zones.Root()->ns2__Meta.size(), 2u);
    EXPECT_EQ(zones.Root()->ns2__Meta[0]->value, s->ns2__Meta[0]->value);
    EXPECT_EQ(zones.Root()->ns2__Meta[1]->value, utf8);
    EXPECT_EQ(zones.Root()->ns3__Zone[0]->id, utf8);

    ReadAlerts alerts("<ns4:GetAlertsResponse " NS4_DECL " gdt=\"" + value + "\"/>");
    ASSERT_EQ(alerts.Status(), SOAP_OK);
    EXPECT_EQ(Str(alerts.Root()->gdt), utf8);
}
